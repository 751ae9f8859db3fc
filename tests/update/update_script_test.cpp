// The replacement script end to end, in temporary folders: a stand-in for the old program runs,
// the script waits for its process, renames the staged update over the program file and starts it
// as the old program was started, and lets the old file go once the new one says it has started;
// on any failure (a new program that cannot start included) it starts the old program again and
// logs why.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_env.h"
#include "tests/update/signing.h"
#include "update/update_script.h"
#include "update/update_stage.h"

namespace orvalen::update {
namespace {

using namespace std::chrono_literals;

// A stand-in for the old program's process: it runs until it is told to end.
pid_t StartOldProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void EndProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!test::FileExists(path)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(50ms);  // written in full
    return true;
}

// A program stand-in that says it has started, as the program does once its window is up, and
// writes its name, how it was started and its arguments to the marker.
std::string ProgramSaying(const std::string& who) {
    return "#!/bin/sh\n[ -z \"$ORVALEN_UPDATE_STARTED\" ] || : > \"$ORVALEN_UPDATE_STARTED\"\n"
           "printf '" +
           who +
           "|%s' \"$0\" > \"$UPDATE_TEST_MARKER\"\nprintf '|%s' \"$@\" >> "
           "\"$UPDATE_TEST_MARKER\"\n";
}

class UpdateScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every character a folder name may hold that a shell would otherwise act on.
        folder_ = test::FreshFolder("更新 it's \"new\" $HOME `id` ;&");
        plan_.programPath = folder_ + "/Orvalen";
        plan_.programArguments = {"--flag", "two words", "it's $HOME", ""};
        plan_.stagedPath = folder_ + "/.Orvalen.update-Ab12Cd";
        plan_.logPath = test::TemporaryRoot() + "/update.log";
        plan_.startedPath = test::TemporaryRoot() + "/update.started";
        script_ = folder_ + "/update_app.sh";
        marker_ = test::TemporaryRoot() + "/started";
        ASSERT_TRUE(test::WriteFile(plan_.programPath, ProgramSaying("old")));
        ASSERT_EQ(::chmod(plan_.programPath.c_str(), 0700), 0);
        ASSERT_TRUE(test::WriteFile(plan_.stagedPath, ProgramSaying("new")));
        ASSERT_EQ(::chmod(plan_.stagedPath.c_str(), 0700), 0);
        ::setenv("UPDATE_TEST_MARKER", marker_.c_str(), 1);
        // Left by an earlier case of this process.
        std::remove(marker_.c_str());
        std::remove(plan_.logPath.c_str());
    }

    // What the marker says a start looks like: who, started as the program, with the arguments.
    std::string StartedAs(const std::string& who) const {
        return who + "|" + plan_.programPath + "|--flag|two words|it's $HOME|";
    }
    bool NoStagedFileLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().find(".update-") != std::string::npos) {
                return false;
            }
        }
        return true;
    }
    // Whether the script is through: the old file it kept is gone (let go or put back).
    bool WaitForTheOldFileKeptToGo() const {
        const std::string backup = folder_ + "/.Orvalen.previous";
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (test::FileExists(backup) || test::FileExists(plan_.startedPath)) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::string folder_, script_, marker_;
    ScriptPlan plan_;
};

TEST_F(UpdateScriptTest, WaitsForTheOldProgramThenRenamesAndStartsItAsTheOldOneWas) {
    plan_.oldProgram = StartOldProcess();
    ASSERT_GT(plan_.oldProgram, 0);
    ASSERT_TRUE(WriteUpdateScript(script_, plan_));

    struct stat info {};
    ASSERT_EQ(::stat(script_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // While the old program runs, nothing is touched.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(test::ReadFile(plan_.programPath), ProgramSaying("old"));
    EXPECT_FALSE(test::FileExists(marker_));

    EndProcess(plan_.oldProgram);
    ASSERT_TRUE(WaitForFile(marker_, 20s)) << "the new program was not started";
    EXPECT_EQ(test::ReadFile(marker_), StartedAs("new"));
    ASSERT_TRUE(WaitForTheOldFileKeptToGo()) << "the old file is let go once the new one started";
    EXPECT_EQ(test::ReadFile(plan_.programPath), ProgramSaying("new"));
    ASSERT_EQ(::stat(plan_.programPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the staged file's mode: not widened";
    EXPECT_TRUE(NoStagedFileLeft());
    EXPECT_FALSE(test::FileExists(plan_.logPath)) << "nothing to report";
}

TEST_F(UpdateScriptTest, ADownloadSwappedAfterTheCheckIsNotInstalled) {
    // The updater stages the checked bytes before the script runs; what happens to the download
    // afterwards does not reach the program file.
    const test::TestSigningKey key;
    UpdateTarget target;
    target.programPath = plan_.programPath;
    target.runningVersion = 1102;
    target.runningRelease = test::kRelease1102;
    target.publicKey = key.Public();
    const std::string download = test::FreshFolder("updates") + "/Orvalen_1103";
    ASSERT_TRUE(test::WriteFile(download, key.Sign(ProgramSaying("new"), test::kRelease1103)));
    const StageResult staged = StageVerifiedUpdate(download, target, 1103);
    ASSERT_NE(staged.stagedPath, "") << staged.error;
    plan_.stagedPath = staged.stagedPath;

    plan_.oldProgram = StartOldProcess();
    ASSERT_TRUE(WriteUpdateScript(script_, plan_));
    ASSERT_TRUE(test::WriteFile(download, ProgramSaying("unsigned")));
    EndProcess(plan_.oldProgram);
    ASSERT_TRUE(WaitForFile(marker_, 20s));
    EXPECT_EQ(test::ReadFile(marker_), StartedAs("new"));
    EXPECT_EQ(test::ReadFile(plan_.programPath), ProgramSaying("new"));
}

TEST_F(UpdateScriptTest, AFailedReplacementStartsTheOldProgramAgainAndLogsWhy) {
    const struct {
        const char* name;
        bool oldProgramKeepsRunning;  // else the staged file is gone when the script gets to it
        const char* reason;
    } cases[] = {
        {"the wait runs out", true, "did not end within 1 s"},
        {"the rename fails", false, "could not take the program file's place: mv: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(marker_.c_str());
        std::remove(plan_.logPath.c_str());
        ASSERT_TRUE(test::WriteFile(plan_.stagedPath, ProgramSaying("new")));
        plan_.oldProgram = StartOldProcess();
        plan_.waitSeconds = 1;
        ASSERT_TRUE(WriteUpdateScript(script_, plan_));
        if (!c.oldProgramKeepsRunning) {
            ASSERT_EQ(::unlink(plan_.stagedPath.c_str()), 0);
            EndProcess(plan_.oldProgram);
        }
        ASSERT_TRUE(WaitForFile(marker_, 20s)) << "nothing was started";
        EXPECT_EQ(test::ReadFile(marker_), StartedAs("old"));
        EXPECT_EQ(test::ReadFile(plan_.programPath), ProgramSaying("old"));
        EXPECT_TRUE(NoStagedFileLeft());
        const std::string log = test::ReadFile(plan_.logPath);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("the old program was started again"), std::string::npos) << log;
        if (c.oldProgramKeepsRunning) {
            EndProcess(plan_.oldProgram);
        }
    }
}

// A new program that never says it has started: the old file is put back and started, and the
// reason logged, as with a release that needs what this machine lacks.
TEST_F(UpdateScriptTest, ANewProgramThatDoesNotStartIsRolledBack) {
    const std::string pidFile = test::TemporaryRoot() + "/new-pid";
    const struct {
        const char* name;
        std::string newProgram;
        const char* reason;
    } cases[] = {
        // What the kernel says of a program whose loader is not there.
        {"its loader is missing", "#!/nonexistent/ld-linux.so.2\n",
         "the new program ended before it had started (exit status 127)"},
        {"it fails at once", "#!/bin/sh\nexit 3\n",
         "the new program ended before it had started (exit status 3)"},
        {"it hangs", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n",
         "the new program did not say within 1 s that it had started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(marker_.c_str());
        std::remove(plan_.logPath.c_str());
        std::remove(pidFile.c_str());
        ASSERT_TRUE(test::WriteFile(plan_.stagedPath, c.newProgram));
        ASSERT_EQ(::chmod(plan_.stagedPath.c_str(), 0700), 0);
        plan_.oldProgram = StartOldProcess();
        plan_.startSeconds = 1;
        ASSERT_TRUE(WriteUpdateScript(script_, plan_));
        EndProcess(plan_.oldProgram);

        ASSERT_TRUE(WaitForFile(marker_, 20s)) << "the old program was not started again";
        EXPECT_EQ(test::ReadFile(marker_), StartedAs("old"));
        EXPECT_EQ(test::ReadFile(plan_.programPath), ProgramSaying("old"))
            << "the old file is back, for the next start too";
        EXPECT_TRUE(WaitForTheOldFileKeptToGo());
        EXPECT_TRUE(NoStagedFileLeft());
        const std::string log = test::ReadFile(plan_.logPath);
        EXPECT_NE(log.find(std::string(c.reason) + "; the old program was started again"),
                  std::string::npos)
            << log;
        const std::string hung = test::ReadFile(pidFile);
        if (!hung.empty()) {
            EXPECT_FALSE(test::FileExists("/proc/" + hung.substr(0, hung.find('\n'))))
                << "the silent new program was stopped before the old one started";
        }
    }
}

TEST(ConfirmUpdateStart, TellsTheScriptAndFollowsNoLink) {
    const std::string started = test::TemporaryRoot() + "/update.started";
    ::unsetenv(kStartedVariable);
    ConfirmUpdateStart();
    EXPECT_FALSE(test::FileExists(started)) << "not started by the script: nothing to say";

    ::setenv(kStartedVariable, started.c_str(), 1);
    ConfirmUpdateStart();
    EXPECT_TRUE(test::FileExists(started));

    // A link planted at the path is not written through.
    const std::string victim = test::TemporaryRoot() + "/victim";
    ASSERT_TRUE(test::WriteFile(victim, "keep"));
    ASSERT_EQ(::unlink(started.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), started.c_str()), 0);
    ::setenv(kStartedVariable, started.c_str(), 1);
    ConfirmUpdateStart();
    EXPECT_EQ(test::ReadFile(victim), "keep");
}

TEST(TakeUpdateLog, GivesWhatTheScriptLoggedOnce) {
    const std::string log = test::FreshFolder("taken") + "/update.log";
    EXPECT_EQ(TakeUpdateLog(log), "") << "no log";
    ASSERT_TRUE(test::WriteFile(log, "2026-01-01 10:00:00 update not applied: 更新\n"));
    EXPECT_EQ(TakeUpdateLog(log), "2026-01-01 10:00:00 update not applied: 更新");
    EXPECT_FALSE(test::FileExists(log));
    EXPECT_EQ(TakeUpdateLog(log), "") << "shown once";
    // A log that grew over many failures: its end.
    ASSERT_TRUE(test::WriteFile(log, std::string(10000, 'a') + "the last line\n"));
    const std::string taken = TakeUpdateLog(log);
    EXPECT_EQ(taken.size(), 4096u - 1);
    EXPECT_EQ(taken.substr(taken.size() - 13), "the last line");
}

}  // namespace
}  // namespace orvalen::update
