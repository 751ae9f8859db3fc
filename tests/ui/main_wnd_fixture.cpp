/*
 * Gives each window test a closed environment and takes it down again. SetUp installs the scripted
 * dialogs, the resolver, the shell handler and a local server address before a window exists; Open
 * then creates the window and pumps the queue so that its start messages are handled. These
 * settings are shared by the whole process, so TearDown destroys the window before it withdraws
 * the services.
 */
#include "tests/ui/main_wnd_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "app/settings.h"
#include "platform/dialogs.h"
#include "tests/support/test_env.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/shell_open.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::ui::test {

namespace {

// Every wait of the program (animation frames, the timed notice) a hundred times faster. Set
// before anything reads the program clock.
const bool kClockScaled = [] {
    setenv("ORVALEN_TIME_SCALE", "0.01", 1);
    return true;
}();

// A loopback port nobody listens on: a call made by a window without a server fails at once,
// and nothing leaves the machine.
int ClosedLoopbackPort() {
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back.
    // The socket never listens, and closing it frees the port; if a call fails, 9 is returned.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 9;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

}  // namespace

std::shared_ptr<platform::ras::RemoteAccess> TestMainWnd::CreateRemoteAccess() {
    platform::ras::SimulatedRas::Script script;
    script.stepDelay = std::chrono::milliseconds(10);
    return std::make_shared<platform::ras::SimulatedRas>(script);
}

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
    // TaskSleep returns false when it is broken off, so the flag records an early wake-up. It is
    // written before finished, so a test that sees finished can rely on it.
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
    setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_PORT", std::to_string(ClosedLoopbackPort()).c_str(), 1);
    toolkit::SetShellOpenHandler([this](const QUrl& url) { opened.push_back(url); });
}

void MainWndTest::TearDown() {
    // The window's destructor stops its tasks, so it goes while the dialogs and the resolver are
    // still installed.
    wnd.reset();
    Pump();
    toolkit::SetShellOpenHandler({});
    platform::SetHostResolver(nullptr);
    platform::SetDialogService(nullptr);
    toolkit::ClearQuitMessage();
}

TestMainWnd& MainWndTest::Open(const QString& skinPath) {
    // A second Open destroys the earlier window, so a reference from an earlier call must not be
    // used afterwards.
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
    // Handling one event may queue another, hence several rounds. This does not wait for timers or
    // tasks; tests use qWaitFor for those.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::string MainWndTest::ConfigText() const {
    return orvalen::test::ReadFile(settings::ConfigFilePath());
}

}  // namespace orvalen::ui::test
