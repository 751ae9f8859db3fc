#include "app/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/product.h"
#include "app/settings.h"
#include "platform/single_instance.h"
#include "tests/app/shell_fixture.h"

namespace orvalen {
namespace {

using test::ShellTest;

class StartupTest : public ShellTest {
  protected:
    // The user's entry (each test has its own XDG_CONFIG_HOME), never the machine-wide one.
    std::string AutostartEntry() const {
        return std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/Orvalen.desktop";
    }
    int windowRuns = 0;
    std::function<void()> window = [this] { ++windowRuns; };
};

TEST_F(StartupTest, FirstStartSeedsTheDefaultsInOrderThenRegistersTheAutostart) {
    ASSERT_FALSE(test::FileExists(DataFolder()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunStartup(window), 0);
    const std::string trace = testing::internal::GetCapturedStdout();

    EXPECT_EQ(windowRuns, 1);
    EXPECT_TRUE(dialogs.Requests().empty());
    const std::string file = test::ReadFile(ConfigFile());
    const char* order[] = {
        "[User]",         "auto_changeip_time=60", "auto_connect_time=5", "auto_changeip=0",
        "auto_connect=1", "Enable_HotKey=0",       "filter_ip=1",         "hot_key=0",
        "[Login]",        "auto_login=0",          "hide_inwin=1",        "remember_pwd=1",
        "auto_start=1"};
    std::size_t at = 0;
    for (const char* line : order) {
        const std::size_t found = file.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << file;
        at = found;
    }
    EXPECT_TRUE(test::FileExists(AutostartEntry()));
    EXPECT_FALSE(test::FileExists(std::string(std::getenv("XDG_CONFIG_DIRS")) + "/autostart"));
    EXPECT_NE(trace.find(" g_wsDataFilePath:" + DataFolder() + "\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" g_sCfgFilePath:" + ConfigFile() + "\n"), std::string::npos) << trace;
}

TEST_F(StartupTest, AnExplicitNoToAutostartLeavesEverythingAlone) {
    const std::string content = "[User]\nhot_key=3\n[Login]\nauto_start=0\n";
    ASSERT_TRUE(test::WriteFile(ConfigFile(), content));
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(test::ReadFile(ConfigFile()), content);
    EXPECT_FALSE(test::FileExists(AutostartEntry()));
    EXPECT_EQ(windowRuns, 1);
}

TEST_F(StartupTest, AMissingAutostartKeyIsAddedAndNothingElseChanges) {
    ASSERT_TRUE(test::WriteFile(ConfigFile(), "[User]\nhot_key=3\n[Login]\nhide_inwin=0\n"));
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(settings::ReadInt(settings::kUser, settings::kHotKey, 0), 3);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kHideInWin, 1), 0);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoStart, -1), 1);
    EXPECT_EQ(settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime, -5), -5);
    EXPECT_TRUE(test::FileExists(AutostartEntry()));
}

TEST_F(StartupTest, ASecondStartWhileTheFirstRunsIsRefusedAndTouchesNothing) {
    // What the running instance made of the request to show its window, and the notice then.
    const struct {
        RunningInstance running;
        const wchar_t* notice;  // nullptr: none
    } cases[] = {
        // Its window came back: that is the answer, no box on top of it.
        {RunningInstance::kShown, nullptr},
        // orvalen-cli run owns the link: no window to go to, and how to stop it.
        {RunningInstance::kNoWindow, kCommandLineOwnsLinkText},
        {RunningInstance::kNotReached, L"已经有一个程序实例在运行！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.running));
        dialogs.Clear();
        windowRuns = 0;
        bool secondWindowRan = false;
        bool asked = false;
        std::size_t boxesWhenShown = 99;
        std::string before, after;
        EXPECT_EQ(RunStartup([&] {
                      ++windowRuns;
                      before = test::ReadFile(ConfigFile());
                      EXPECT_EQ(RunStartup([&] { secondWindowRan = true; },
                                           [&] {
                                               asked = true;
                                               boxesWhenShown = dialogs.Requests().size();
                                               return c.running;
                                           }),
                                0);
                      after = test::ReadFile(ConfigFile());
                  }),
                  0);
        EXPECT_EQ(windowRuns, 1);
        EXPECT_FALSE(secondWindowRan);
        // The running window was asked to come back, before any notice.
        EXPECT_TRUE(asked);
        EXPECT_EQ(boxesWhenShown, 0u);
        EXPECT_EQ(before, after);
        if (c.notice == nullptr) {
            EXPECT_EQ(dialogs.Requests().size(), 0u);
        } else {
            ASSERT_EQ(dialogs.Requests().size(), 1u);
            const platform::MessageBoxRequest box = dialogs.Requests()[0];
            EXPECT_EQ(box.text, c.notice);
            EXPECT_EQ(box.caption, L"提示");
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.icon, platform::DialogIcon::Information);
            EXPECT_TRUE(box.topmost);
        }
        // Once the first has ended, a new start goes through.
        EXPECT_EQ(RunStartup(window), 0);
        EXPECT_EQ(windowRuns, 2);
    }
}

// The window and "orvalen-cli run" refuse each other also when their runtime folders differ (a
// run from cron, su or a unit): both hold the lock on the data folder's owner.lock.
TEST_F(StartupTest, TheWindowAndARunWithAnotherRuntimeFolderRefuseEachOther) {
    ASSERT_EQ(RunStartup([] {}), 0);  // makes the data folder
    const std::string ownerLock = DataFolder() + kOwnerLockFile;
    {
        // A run holds it: the window's start is a second start, and writes nothing.
        std::unique_ptr<platform::SingleInstanceLock> run;
        ASSERT_EQ(platform::SingleInstanceLock::AcquireFile(ownerLock, &run),
                  platform::InstanceLockResult::Acquired);
        const std::string before = test::ReadFile(ConfigFile());
        bool asked = false;
        windowRuns = 0;
        EXPECT_EQ(RunStartup(window,
                             [&asked] {
                                 asked = true;
                                 return RunningInstance::kNotReached;
                             }),
                  0);
        EXPECT_EQ(windowRuns, 0);
        EXPECT_TRUE(asked);
        EXPECT_EQ(test::ReadFile(ConfigFile()), before);
    }
    // The window holds it while it runs, as a run with another runtime folder finds it.
    std::optional<platform::InstanceLockResult> runFound;
    const std::string otherRuntime = test::FreshFolder("other-runtime");
    chmod(otherRuntime.c_str(), 0700);
    EXPECT_EQ(RunStartup([&] {
                  std::unique_ptr<platform::SingleInstanceLock> sessionLock;
                  setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
                  EXPECT_EQ(platform::SingleInstanceLock::Acquire(kInstanceLockName, &sessionLock),
                            platform::InstanceLockResult::Acquired);
                  std::unique_ptr<platform::SingleInstanceLock> run;
                  runFound = platform::SingleInstanceLock::AcquireFile(ownerLock, &run);
              }),
              0);
    EXPECT_EQ(runFound, platform::InstanceLockResult::AlreadyHeld);
}

TEST_F(StartupTest, ADataFolderThatCannotBeCreatedEndsTheStart) {
    // A file where a parent folder should be: no one, not even root, can create below it.
    const std::string blocker = test::TemporaryRoot() + "/blocker";
    ASSERT_TRUE(test::WriteFile(blocker, "x"));
    setenv("XDG_DATA_HOME", (blocker + "/share").c_str(), 1);
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(windowRuns, 0);
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].text, L"创建数据目录失败！");
    EXPECT_EQ(dialogs.Requests()[0].caption, L"提示");
    EXPECT_FALSE(test::FileExists(AutostartEntry()));
}

TEST_F(StartupTest, AGarbageSettingsFileReadsAsDefaultsAndStartGoesOn) {
    ASSERT_TRUE(test::WriteFile(ConfigFile(), std::string(64, '\0') + "\x01\x02[[[=\n=\n"));
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(windowRuns, 1);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoStart, -1), 1);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kHideInWin, 1), 1);
}

TEST_F(StartupTest, DeletingTheSettingsFileSeedsItAgain) {
    EXPECT_EQ(RunStartup(window), 0);
    ASSERT_EQ(std::remove(ConfigFile().c_str()), 0);
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime, 0), 60);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kAutoStart, -1), 1);
}

}  // namespace
}  // namespace orvalen

namespace orvalen {
namespace {

TEST_F(StartupTest, AFolderWithAChineseNameWorks) {
    // File names here are UTF-8 bytes; the narrow code-page-936 globals are for text, not files.
    setenv("XDG_DATA_HOME", (test::TemporaryRoot() + "/数据").c_str(), 1);
    EXPECT_EQ(RunStartup(window), 0);
    EXPECT_EQ(windowRuns, 1);
    EXPECT_TRUE(test::FileExists(test::TemporaryRoot() + "/数据/Orvalen/config.ini"));
    EXPECT_EQ(g_sCfgFilePath.find("\xCA\xFD\xBE\xDD"), test::TemporaryRoot().size() + 1);
    EXPECT_EQ(settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime, 0), 60);
}

}  // namespace
}  // namespace orvalen
