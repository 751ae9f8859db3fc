#include "tests/ui/main_wnd_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "app/settings.h"
#include "platform/dialogs.h"
#include "tests/support/test_env.h"
#include "ui/shell_open.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::ui::test {

namespace {

// Every wait of the program (animation frames, the timed notice) a hundred times faster. Set
// before anything reads the program clock.
const bool kClockScaled = [] {
    setenv("ORVALEN_TIME_SCALE", "0.01", 1);
    return true;
}();

}  // namespace

std::vector<std::string> TestMainWnd::Of(const char* type) const {
    std::vector<std::string> out;
    for (const toolkit::Notification& n : notes) {
        if (n.type == QLatin1String(type)) {
            out.push_back(n.senderName.toStdString());
        }
    }
    return out;
}

int TestMainWnd::RecordTask(const char* label) {
    probe->label = label != nullptr ? label : "(none)";
    probe->threadId = static_cast<int>(::syscall(SYS_gettid));
    ++probe->runs;
    return 0;
}

int TestMainWnd::SleepyTask(const char* label) {
    ++probe->runs;
    probe->sleepInterrupted = !TaskSleep(std::chrono::hours(10));
    probe->finished = true;
    return 0;
}

void MainWndTest::SetUp() {
    ASSERT_TRUE(kClockScaled);
    InitProcessPaths();
    std::filesystem::create_directories(FileSystemPath(g_wsDataFilePath));
    platform::SetDialogService(&dialogs);
    platform::SetHostResolver(&resolver);
    SetShellOpenHandler([this](const QUrl& url) { opened.push_back(url); });
}

void MainWndTest::TearDown() {
    wnd.reset();
    Pump();
    SetShellOpenHandler({});
    platform::SetHostResolver(nullptr);
    platform::SetDialogService(nullptr);
    toolkit::ClearQuitMessage();
}

TestMainWnd& MainWndTest::Open(const QString& skinPath) {
    wnd = std::make_unique<TestMainWnd>();
    wnd->Create(skinPath.isEmpty() ? toolkit::SkinResourcePath(CMainWnd::GetSkinFile()) : skinPath);
    // "windowinit" is queued behind what InitWindow posted.
    Pump();
    return *wnd;
}

TestMainWnd& MainWndTest::OpenShown() {
    TestMainWnd& w = Open();
    w.show();
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
}

void MainWndTest::Pump() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::string MainWndTest::ConfigText() const {
    return orvalen::test::ReadFile(settings::ConfigFilePath());
}

}  // namespace orvalen::ui::test
