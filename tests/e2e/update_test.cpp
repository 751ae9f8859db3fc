// The update path as a user meets it: the program's own executable, started from a folder of
// its own on a virtual display, against the development server's executable that announces a
// newer version. The user accepts the prompt; the program downloads the update signed for that
// version, stages the checked program beside itself and ends, and its replacement script renames
// it over the program file, starts it as the old program was started, and lets the old file go
// once the new program has said it started.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/support/running_program.h"
#include "tests/support/test_env.h"
#include "tests/support/virtual_display.h"
#include "update/update_script.h"

namespace orvalen::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStepTimeout = 60s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The update as a user meets it, up to the old program's end: the program runs from a folder of
// its own, whose name a shell would trip over; the server announces 1103, served as newFile
// signed for release 1.1.0.3; the user accepts the prompt.
class UpdateEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(ORVALEN_UPDATE_TEST_KEY_FILE).empty()) {
            GTEST_SKIP() << "this build has no update test key (ORVALEN_UPDATE_TEST_KEY=OFF)";
        }
        std::string why;
        if (!display_.Start(why, 1024, 768)) {
            GTEST_SKIP() << why;
        }
        install_ = FreshFolder("Orvalen 安装 it's \"here\"");
        program_ = install_ + "/Orvalen";
        std::filesystem::copy_file(ORVALEN_PROGRAM, program_);
        // Only its owner may run it; the update must not widen that.
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    void UpdateTo(const std::string& newFile) {
        const std::string served = FreshFolder("served");
        const std::string sign =
            update::ShellQuote(ORVALEN_SIGN_UPDATE) + " " +
            update::ShellQuote(ORVALEN_UPDATE_TEST_KEY_FILE) + " " + update::ShellQuote(newFile) +
            " " + update::ShellQuote(served + "/Orvalen_1103") + " 1.1.0.3 >/dev/null";
        ASSERT_EQ(std::system(sign.c_str()), 0) << sign;

        std::string why;
        ASSERT_TRUE(server_.Start(
            ORVALEN_DEVSERVER, {"--port", "0", "--update-dir", served, "--announce-update", "1103"},
            {}, why))
            << why;
        const auto ready = server_.WaitForLine("listening on 127.0.0.1:", 0, kStepTimeout);
        ASSERT_TRUE(ready) << server_.Output();
        const std::string line = server_.Lines()[*ready];
        const std::string port = line.substr(line.rfind(':') + 1);

        ASSERT_TRUE(old_.Start(program_, {"--orvalen-test", "two words"},
                               {{"DISPLAY", display_.Name()},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"ORVALEN_SERVER_HOST", "127.0.0.1"},
                                {"ORVALEN_SERVER_PORT", port},
                                {"ORVALEN_DIALER", "simulated"},
                                {"UPDATE_TEST_MARKER", marker_}},
                               why))
            << why;
        ASSERT_TRUE(old_.WaitForLine("Get serverVersion is 1103", 0, kStepTimeout))
            << old_.Output();

        // The prompt has the keyboard: Return answers OK. Pressed until the update window opens,
        // as the box may not be up yet.
        const bool accepted = WaitFor(
            [&] {
                std::string ignored;
                display_.PressReturn(ignored);
                return old_.WaitForLine("CNotifyWnd windowinit ,DownloadWnd", 0, 500ms).has_value();
            },
            kStepTimeout);
        ASSERT_TRUE(accepted) << old_.Output();

        ASSERT_TRUE(WaitFor([&] { return !old_.Running(); }, kStepTimeout))
            << "the program did not end for the update:\n"
            << old_.Output();
        EXPECT_NE(old_.Output().find("Update download of version 1103: complete"),
                  std::string::npos)
            << old_.Output();
    }

    // Whether the program's folder holds the program alone: the old file, kept until the new
    // program said it had started, is gone.
    bool OnlyTheProgram() const {
        for (const auto& entry : std::filesystem::directory_iterator(install_)) {
            if (entry.path().filename().string() != "Orvalen") {
                return false;
            }
        }
        return true;
    }

    VirtualDisplay display_;
    std::string install_, program_;
    const std::string marker_ = TemporaryRoot() + "/new-program-started";
    RunningProgram server_, old_;
};

TEST_F(UpdateEndToEnd, AnAcceptedUpdateReplacesTheProgramAndStartsIt) {
    // The new version: a stand-in that says it has started, as the program does once its window
    // is up, and where it was started from and with what.
    const std::string newProgram =
        "#!/bin/sh\n: > \"$ORVALEN_UPDATE_STARTED\"\n"
        "printf '%s' \"$0\" \"$@\" > \"$UPDATE_TEST_MARKER\"\n";
    const std::string newFile = TemporaryRoot() + "/new";
    ASSERT_TRUE(WriteFile(newFile, newProgram));
    ASSERT_NO_FATAL_FAILURE(UpdateTo(newFile));

    ASSERT_TRUE(WaitFor([&] { return FileExists(marker_); }, kStepTimeout))
        << "the new program was not started";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadFile(marker_), program_ + "--orvalen-testtwo words")
        << "started under the program's own path, with the old program's arguments";
    EXPECT_EQ(ReadFile(program_), newProgram)
        << "the checked program took the program file's place";
    EXPECT_EQ(std::filesystem::status(program_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "the old program's mode";
    EXPECT_TRUE(WaitFor([&] { return OnlyTheProgram(); }, kStepTimeout))
        << "nothing left beside it";
}

// The process whose program file is path, or 0.
pid_t ProcessOf(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == path) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

TEST_F(UpdateEndToEnd, TheRealProgramSaysItStartedAndKeepsRunning) {
    // The new version is this build itself: once its window is up it tells the script so, and
    // the script lets the old file go instead of putting it back.
    ASSERT_NO_FATAL_FAILURE(UpdateTo(ORVALEN_PROGRAM));
    const std::string log = std::string(std::getenv("XDG_DATA_HOME")) + "/Orvalen/update.log";
    EXPECT_TRUE(WaitFor([&] { return OnlyTheProgram(); }, kStepTimeout))
        << "the old file was not let go";
    const pid_t started = ProcessOf(program_);
    EXPECT_NE(started, 0) << "the new program does not run";
    EXPECT_FALSE(FileExists(log)) << ReadFile(log);
    if (started != 0) {
        // Not a child of this test: nothing else ends it (its update prompt is open).
        ::kill(started, SIGKILL);
        WaitFor([&] { return ProcessOf(program_) == 0; }, kStepTimeout);
    }
}

}  // namespace
}  // namespace orvalen::test
