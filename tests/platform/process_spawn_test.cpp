/*
 * Starts real child processes and judges them by what they leave on disk, because a detached child
 * hands back no output or exit status here. Each successful spawn writes into a fresh folder, and
 * the test waits for the last file before checking the rest. Failures to start are checked through
 * the return value alone.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;

// Waits for a file the child writes last (generous bound; a stuck child fails the test).
bool WaitForFile(const std::string& path) {
    // 6000 rounds of 10 ms give the child at least 60 seconds.
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessSpawn, NewSessionQuietStreamsNoInheritedDescriptors) {
    const std::string folder = test::FreshFolder("session");
    const std::string out = folder + "/out";
    // A descriptor of ours without close-on-exec must still not reach the child.
    const int leak = open((folder + "/leak").c_str(), O_WRONLY | O_CREAT, 0600);
    // Descriptors 0 to 2 are open in the child anyway, so a lower number could not show a leak.
    ASSERT_GE(leak, 3);
    // The shell inspects itself, $$ being its own process id. It writes five lines to a temporary
    // name and then renames it, so the file waited for is complete as soon as it exists.
    const std::string script =
        "stat=$(cat /proc/$$/stat); "
        "f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); f2=$(readlink /proc/$$/fd/2); "
        "if [ -e /proc/$$/fd/" +
        std::to_string(leak) +
        " ]; then l=leaked; else l=closed; fi; "
        "printf '%s\\n%s\\n%s\\n%s\\n%s\\n' \"$stat\" \"$f0\" \"$f1\" \"$f2\" \"$l\" > \"$1.tmp\"; "
        "mv \"$1.tmp\" \"$1\"";
    // After -c and the script, "sh" becomes $0 and the output path becomes $1.
    ASSERT_TRUE(SpawnDetached("/bin/sh", {"-c", script, "sh", out}));
    close(leak);
    ASSERT_TRUE(WaitForFile(out));

    std::istringstream lines(test::ReadFile(out));
    std::string stat, f0, f1, f2, leakState;
    std::getline(lines, stat);
    std::getline(lines, f0);
    std::getline(lines, f1);
    std::getline(lines, f2);
    std::getline(lines, leakState);
    // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    // stol stops at the first space, which leaves the leading process id.
    const long pid = std::stol(stat);
    EXPECT_EQ(session, pid);  // leads a session of its own
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    EXPECT_EQ(f0, "/dev/null");
    EXPECT_EQ(f1, "/dev/null");
    EXPECT_EQ(f2, "/dev/null");
    EXPECT_EQ(leakState, "closed");
}

TEST(ProcessSpawn, ArgumentsReachTheProgramVerbatim) {
    const std::string folder = test::FreshFolder("args");
    const std::string odd = "a file; with $(touch pwned) `and` 'quotes' & *";
    // touch handles its operands in order, so once "done" exists the oddly named file has been
    // dealt with. A shell in between would have split the name and run the command inside it,
    // creating "pwned".
    ASSERT_TRUE(SpawnDetached("/usr/bin/touch", {folder + "/" + odd, folder + "/done"}));
    ASSERT_TRUE(WaitForFile(folder + "/done"));
    EXPECT_TRUE(fs::exists(folder + "/" + odd));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(folder + "/pwned"));
}

TEST(ProcessSpawn, ReportsWhatCouldNotStart) {
    EXPECT_FALSE(SpawnDetached("/nonexistent/orvalen-program", {}));
    EXPECT_FALSE(SpawnDetached("true", {}));  // no PATH lookup
    EXPECT_FALSE(SpawnDetached("", {}));
    const std::string folder = test::FreshFolder("noexec");
    ASSERT_TRUE(test::WriteFile(folder + "/data", "#!/bin/sh\n"));  // not executable
    EXPECT_FALSE(SpawnDetached(folder + "/data", {}));
}

}  // namespace
}  // namespace orvalen::platform
