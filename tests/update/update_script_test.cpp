// The replacement script end to end, in temporary folders: a stand-in for the old program runs,
// the script waits for its process, puts the update in place of the program file by rename and
// starts it.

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
#include "update/update_script.h"

namespace orvalen::update {
namespace {

using namespace std::chrono_literals;

// A stand-in for the old program: a process that runs until it is told to end.
pid_t StartOldProgram() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!test::FileExists(path)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class UpdateScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every character a folder name may hold that a shell would otherwise act on.
        folder_ = test::FreshFolder("更新 it's \"new\" $HOME `id` ;&");
        program_ = folder_ + "/Orvalen";
        update_ = folder_ + "/updates/Orvalen_1103";
        script_ = folder_ + "/update_app.sh";
        marker_ = test::TemporaryRoot() + "/started";
        ASSERT_TRUE(test::WriteFile(program_, "#!/bin/sh\necho old\n"));
        // The new program says where it was started from.
        newProgram_ = "#!/bin/sh\nprintf '%s' \"$0\" > \"$UPDATE_TEST_MARKER\"\n";
        ASSERT_TRUE(test::WriteFile(update_, newProgram_));
        ::setenv("UPDATE_TEST_MARKER", marker_.c_str(), 1);
    }

    std::string folder_, program_, update_, script_, marker_, newProgram_;
};

TEST_F(UpdateScriptTest, WaitsForTheOldProgramThenReplacesAndStartsIt) {
    const pid_t old = StartOldProgram();
    ASSERT_GT(old, 0);
    ASSERT_TRUE(WriteUpdateScript(script_, program_, update_, old));

    struct stat info {};
    ASSERT_EQ(::stat(script_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // While the old program runs, nothing is touched.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(test::ReadFile(program_), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(test::FileExists(marker_));

    ::kill(old, SIGTERM);
    ::waitpid(old, nullptr, 0);
    ASSERT_TRUE(WaitForFile(marker_, 20s)) << "the new program was not started";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test::ReadFile(marker_), program_) << "started under the program's own path";
    EXPECT_EQ(test::ReadFile(program_), newProgram_);
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(test::FileExists(update_)) << "the update file is used up";
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos)
            << "a staged copy was left: " << entry.path();
    }
}

TEST_F(UpdateScriptTest, AFailedCopyLeavesTheProgramAsItWas) {
    // The old program is already gone, and so is the update file.
    const pid_t old = StartOldProgram();
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    ASSERT_EQ(::unlink(update_.c_str()), 0);
    ASSERT_TRUE(WriteUpdateScript(script_, program_, update_, old));

    // The script ends at once; give it time to have done anything it would do.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(test::ReadFile(program_), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(test::FileExists(marker_));
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos)
            << entry.path();
    }
}

}  // namespace
}  // namespace orvalen::update
