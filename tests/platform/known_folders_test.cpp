/*
 * Checks how per-user folders are derived from environment variables, and how the runtime folder
 * is made when the session supplies none. Each variable is set through ScopedEnv, which restores
 * the old value at the end of its scope, so one case cannot colour the next. The fixture tests
 * point TMPDIR at a folder of their own, plant something at the expected path or leave it free,
 * and then compare the returned path, where an empty string means refusal.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(KnownFolders, LocalAppDataDir) {
    const struct {
        std::optional<std::string> dataHome;
        std::string home;
        std::string expected;
    } cases[] = {
        {"/data/home", "/home/u", "/data/home"},
        {"/data/home//", "/home/u", "/data/home"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/home/u/", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/dir", "/home/u", "/home/u/.local/share"},  // relative paths are ignored
    };
    for (const auto& c : cases) {
        // An unset variable (nullopt) and one set to an empty string are different environments,
        // yet both must fall back to the folder under HOME.
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(LocalAppDataDir(), c.expected) << c.dataHome.value_or("(unset)");
    }
}

TEST(KnownFolders, UserConfigDir) {
    const struct {
        std::optional<std::string> configHome;
        std::string home;
        std::string expected;
    } cases[] = {
        {"/config/home", "/home/u", "/config/home"},
        {"/config/home//", "/home/u", "/config/home"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {std::nullopt, "/home/u/", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/dir", "/home/u", "/home/u/.config"},  // relative paths are ignored
    };
    // The machine-wide folders play no part.
    ScopedEnv dirs("XDG_CONFIG_DIRS", "/etc/one:/etc/two");
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserConfigDir(), c.expected) << c.configHome.value_or("(unset)");
    }
}

TEST(KnownFolders, ExecutablePathIsThisProgram) {
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Tied to the name of the test binary: renaming the build target means changing this string
    // too.
    EXPECT_EQ(fs::path(path).filename(), "platform_test");
}

class RuntimeDirFallback : public ::testing::Test {
  protected:
    // Gives each test a folder named after itself. Leftovers of an earlier run are removed first,
    // since an existing entry at expected_ would make the mkdir and symlink calls below fail. For
    // effective user id 1000, expected_ ends in "/orvalen-1000".
    void SetUp() override {
        temp_ = test::TemporaryRoot() + "/tmp-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(temp_);
        fs::create_directories(temp_);
        expected_ = temp_ + "/orvalen-" + std::to_string(geteuid());
    }
    std::string temp_;
    std::string expected_;
};

TEST_F(RuntimeDirFallback, SessionFolderWhenSet) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242/");
    EXPECT_EQ(RuntimeDir(), "/run/user/4242");
}

TEST_F(RuntimeDirFallback, CreatesAPrivateFolder) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", temp_);
    EXPECT_EQ(RuntimeDir(), expected_);
    struct stat st {};
    // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check.
    ASSERT_EQ(lstat(expected_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirFallback, TightensAFolderOfOursThatIsOpen) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", temp_);
    ASSERT_EQ(mkdir(expected_.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so chmod sets the open mode
    // exactly.
    ASSERT_EQ(chmod(expected_.c_str(), 0777), 0);
    EXPECT_EQ(RuntimeDir(), expected_);
    struct stat st {};
    ASSERT_EQ(lstat(expected_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirFallback, RefusesAPlantedSymlink) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", temp_);
    const std::string elsewhere = temp_ + "/elsewhere";
    fs::create_directories(elsewhere);
    // The link leads to a real directory of the same user, so the refusal must come from its being
    // a link.
    ASSERT_EQ(symlink(elsewhere.c_str(), expected_.c_str()), 0);
    EXPECT_EQ(RuntimeDir(), "");
}

TEST_F(RuntimeDirFallback, RefusesAFolderOfSomeoneElse) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", temp_);
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    // Group -1 leaves the group unchanged. The mode is already 0700, so the owner is the only
    // thing wrong with the folder.
    if (chown(expected_.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a folder away without root";
    }
    EXPECT_EQ(RuntimeDir(), "");
}

}  // namespace
}  // namespace orvalen::platform
