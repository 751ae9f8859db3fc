/*
 * Checks that a lock name has one holder at a time, between processes and within one, and comes
 * free when the holder resets its lock or exits. The other process is either a short-lived child
 * that hands its result back as an exit code, or a forked holder that is steered through two
 * pipes. The last cases try names and folders that could lead astray: path parts in the name, a
 * symlink at the lock's path, a runtime folder that does not exist.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/known_folders.h"
#include "tests/platform/child_process.h"
#include "tests/platform/scoped_env.h"

namespace orvalen::platform {
namespace {

const char kName[] = "{86C3394C-C1B3-4238-8F6A-1DCE84BE4CC5}";

// What Acquire reports in another process, as its exit code.
int AcquireInChild(const std::string& name) {
    return test::RunInChild([&] {
        // The lock belongs to the lambda, so a probe that succeeds gives the name up again and
        // does not disturb the next one.
        std::unique_ptr<SingleInstanceLock> lock;
        return static_cast<int>(SingleInstanceLock::Acquire(name, &lock));
    });
}

TEST(SingleInstance, SecondProcessFindsTheLockHeld) {
    std::unique_ptr<SingleInstanceLock> lock;
    ASSERT_EQ(SingleInstanceLock::Acquire(kName, &lock), InstanceLockResult::Acquired);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(AcquireInChild(kName), static_cast<int>(InstanceLockResult::AlreadyHeld));
    // Another name is another instance.
    EXPECT_EQ(AcquireInChild("other-name"), static_cast<int>(InstanceLockResult::Acquired));
    lock.reset();
    EXPECT_EQ(AcquireInChild(kName), static_cast<int>(InstanceLockResult::Acquired));
}

// A lock owned by the whole process, as POSIX record locks are, would grant the second request;
// this one must refuse it.
TEST(SingleInstance, SecondAcquireInTheSameProcessIsHeld) {
    std::unique_ptr<SingleInstanceLock> first;
    std::unique_ptr<SingleInstanceLock> second;
    ASSERT_EQ(SingleInstanceLock::Acquire("same-process", &first), InstanceLockResult::Acquired);
    EXPECT_EQ(SingleInstanceLock::Acquire("same-process", &second),
              InstanceLockResult::AlreadyHeld);
    EXPECT_EQ(second, nullptr);
}

// The ready pipe carries the child's result to the parent, and the release pipe keeps the child
// alive until the parent has tried the lock.
TEST(SingleInstance, LockIsFreedWhenTheHolderExits) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        std::unique_ptr<SingleInstanceLock> lock;
        const char acquired =
            SingleInstanceLock::Acquire(kName, &lock) == InstanceLockResult::Acquired ? 'y' : 'n';
        (void)!write(ready[1], &acquired, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);  // exits without releasing the lock itself
    }
    ASSERT_GT(holder, 0);
    char acquired = 0;
    // Without waiting for this byte the parent could ask first and get the lock itself.
    ASSERT_EQ(read(ready[0], &acquired, 1), 1);
    ASSERT_EQ(acquired, 'y');

    std::unique_ptr<SingleInstanceLock> lock;
    EXPECT_EQ(SingleInstanceLock::Acquire(kName, &lock), InstanceLockResult::AlreadyHeld);

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // The lock goes with the process, so the child must have ended before the name is tried again.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(SingleInstanceLock::Acquire(kName, &lock), InstanceLockResult::Acquired);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

TEST(SingleInstance, NameCannotLeaveTheRuntimeFolder) {
    std::unique_ptr<SingleInstanceLock> lock;
    ASSERT_EQ(SingleInstanceLock::Acquire("../../escape/x", &lock), InstanceLockResult::Acquired);
    const std::filesystem::path file(lock->path());
    EXPECT_EQ(file.parent_path().string(), RuntimeDir());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(SingleInstance, PlantedSymlinkIsNotFollowed) {
    // The target does not exist, so an open that followed the link and created the file would
    // leave it behind as evidence.
    const std::string target = RuntimeDir() + "/target";
    ASSERT_EQ(symlink(target.c_str(), (RuntimeDir() + "/planted.lock").c_str()), 0);
    std::unique_ptr<SingleInstanceLock> lock;
    EXPECT_EQ(SingleInstanceLock::Acquire("planted", &lock), InstanceLockResult::Failed);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SingleInstance, FailsWithoutARuntimeFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-orvalen-runtime");
    std::unique_ptr<SingleInstanceLock> lock;
    EXPECT_EQ(SingleInstanceLock::Acquire(kName, &lock), InstanceLockResult::Failed);
    EXPECT_EQ(lock, nullptr);
}

}  // namespace
}  // namespace orvalen::platform
