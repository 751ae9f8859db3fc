// The update path as a user meets it: the program's own executable, started from a folder of
// its own on a virtual display, against the development server's executable that announces a
// newer version. The user accepts the prompt; the program downloads the update signed for that
// version, stages the checked program beside itself and ends, and its replacement script renames
// it over the program file, starts it as the old program was started, and lets the old file go
// once the new program has said it started.

#include <gtest/gtest.h>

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

TEST(UpdateEndToEnd, AnAcceptedUpdateReplacesTheProgramAndStartsIt) {
    const std::string testKey = ORVALEN_UPDATE_TEST_KEY_FILE;
    if (testKey.empty()) {
        GTEST_SKIP() << "this build has no update test key (ORVALEN_UPDATE_TEST_KEY=OFF)";
    }
    VirtualDisplay display;
    std::string why;
    if (!display.Start(why, 1024, 768)) {
        GTEST_SKIP() << why;
    }

    // The program runs from a folder of its own, whose name a shell would trip over.
    const std::string install = FreshFolder("Orvalen 安装 it's \"here\"");
    const std::string program = install + "/Orvalen";
    std::filesystem::copy_file(ORVALEN_PROGRAM, program);
    // Only its owner may run it; the update must not widen that.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The new version: a stand-in that says it has started, as the program does once its window
    // is up, and where it was started from and with what.
    const std::string served = FreshFolder("served");
    const std::string marker = TemporaryRoot() + "/new-program-started";
    const std::string newProgram =
        "#!/bin/sh\n: > \"$ORVALEN_UPDATE_STARTED\"\n"
        "printf '%s' \"$0\" \"$@\" > \"$UPDATE_TEST_MARKER\"\n";
    ASSERT_TRUE(WriteFile(served + "/new", newProgram));
    const std::string sign = update::ShellQuote(ORVALEN_SIGN_UPDATE) + " " +
                             update::ShellQuote(testKey) + " " +
                             update::ShellQuote(served + "/new") + " " +
                             update::ShellQuote(served + "/Orvalen_1103") + " 1.1.0.3 >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;

    RunningProgram server;
    ASSERT_TRUE(server.Start(ORVALEN_DEVSERVER,
                             {"--port", "0", "--update-dir", served, "--announce-update", "1103"},
                             {}, why))
        << why;
    const auto ready = server.WaitForLine("listening on 127.0.0.1:", 0, kStepTimeout);
    ASSERT_TRUE(ready) << server.Output();
    const std::string line = server.Lines()[*ready];
    const std::string port = line.substr(line.rfind(':') + 1);

    RunningProgram old;
    ASSERT_TRUE(old.Start(program, {"--orvalen-test", "two words"},
                          {{"DISPLAY", display.Name()},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"ORVALEN_SERVER_HOST", "127.0.0.1"},
                           {"ORVALEN_SERVER_PORT", port},
                           {"ORVALEN_DIALER", "simulated"},
                           {"UPDATE_TEST_MARKER", marker}},
                          why))
        << why;
    ASSERT_TRUE(old.WaitForLine("Get serverVersion is 1103", 0, kStepTimeout)) << old.Output();

    // The prompt has the keyboard: Return answers OK. Pressed until the update window opens, as
    // the box may not be up yet.
    const bool accepted = WaitFor(
        [&] {
            std::string ignored;
            display.PressReturn(ignored);
            return old.WaitForLine("CNotifyWnd windowinit ,DownloadWnd", 0, 500ms).has_value();
        },
        kStepTimeout);
    ASSERT_TRUE(accepted) << old.Output();

    ASSERT_TRUE(WaitFor([&] { return !old.Running(); }, kStepTimeout))
        << "the program did not end for the update:\n"
        << old.Output();
    EXPECT_NE(old.Output().find("Update download of version 1103: complete"), std::string::npos)
        << old.Output();

    ASSERT_TRUE(WaitFor([&] { return FileExists(marker); }, kStepTimeout))
        << "the new program was not started";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadFile(marker), program + "--orvalen-testtwo words")
        << "started under the program's own path, with the old program's arguments";
    EXPECT_EQ(ReadFile(program), newProgram) << "the checked program took the program file's place";
    EXPECT_EQ(std::filesystem::status(program).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "the old program's mode";
    // The old file, kept until the new program said it had started, goes then.
    const auto onlyTheProgram = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(install)) {
            if (entry.path().filename().string() != "Orvalen") {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(onlyTheProgram, kStepTimeout)) << "nothing left beside it";
}

}  // namespace
}  // namespace orvalen::test
