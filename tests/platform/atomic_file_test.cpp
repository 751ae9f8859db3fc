/*
 * Checks that a write to a file takes effect as a whole or not at all, both directly and through
 * the INI functions built on it. Each test works in a fresh folder and compares content, mode or
 * folder entries afterwards. The entry list matters as much as the content, since it would reveal
 * a temporary file left behind by a success or a failure.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "tests/platform/child_process.h"
#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    return st.st_mode & 07777;
}

TEST(AtomicFile, IniWriteLeavesOnlyTheFileWithMode0600) {
    const std::string folder = test::FreshFolder("mode");
    const std::string path = folder + "/config.ini";
    // An existing file open to others is replaced by a private one.
    ASSERT_TRUE(test::WriteFile(path, "[User]\nhot_key=1\n"));
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(WritePrivateProfileString("Login", "pwd", "v1:abc", path));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.ini"});
    EXPECT_EQ(test::ReadFile(path), "[User]\nhot_key=1\n[Login]\npwd=v1:abc\n");
}

TEST(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
    const std::string folder = test::FreshFolder("symlink");
    const std::string target = folder + "/elsewhere";
    ASSERT_TRUE(test::WriteFile(target, "untouched"));
    ASSERT_EQ(symlink(target.c_str(), (folder + "/file").c_str()), 0);
    // Renaming over a link replaces the link itself, whereas opening the path for writing would
    // follow it and change the target.
    ASSERT_TRUE(WriteFileAtomically(folder + "/file", "new"));
    EXPECT_EQ(test::ReadFile(target), "untouched");
    EXPECT_EQ(test::ReadFile(folder + "/file"), "new");
}

TEST(AtomicFile, FullDiskLeavesTheOldContent) {
    const std::string folder = test::FreshFolder("full");
    const std::string path = folder + "/config.ini";
    ASSERT_TRUE(WritePrivateProfileString("User", "hot_key", "1", path));
    const std::string before = test::ReadFile(path);
    // The child may write no more than 64 bytes per file: the same failure as a full disk.
    const int result = test::RunInChild([&] {
        // Exceeding the limit raises SIGXFSZ, which by default kills the process; ignored, it lets
        // the write fail with an error the code can handle. The limit is set in a child because an
        // unprivileged process cannot raise its hard limit again.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The old content is 17 bytes and the new section would bring it to 231, well past 64, so
        // 0 is expected.
        return WritePrivateProfileString("Login", "name", std::string(200, 'n'), path) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test::ReadFile(path), before);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.ini"});
}

TEST(AtomicFile, UnwritableFolderLeavesTheOldContent) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder; FullDiskLeavesTheOldContent covers failure";
    }
    const std::string folder = test::FreshFolder("readonly");
    const std::string path = folder + "/config.ini";
    ASSERT_TRUE(WritePrivateProfileString("User", "hot_key", "1", path));
    // Mode 0500 still allows listing and reading but no new entries. The file itself stays
    // writable, so an in-place write would succeed and fail this test.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    EXPECT_FALSE(WritePrivateProfileString("User", "hot_key", "2", path));
    // Write permission is restored so that the folder's content can be removed later.
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(GetPrivateProfileInt("User", "hot_key", 0, path), 1);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.ini"});
}

TEST(AtomicFile, MissingFolderFails) {
    const std::string path = test::FreshFolder("missing") + "/no/such/config.ini";
    // Missing parent folders are not created; the write reports failure instead.
    EXPECT_FALSE(WritePrivateProfileString("User", "hot_key", "1", path));
    EXPECT_FALSE(test::FileExists(path));
}

}  // namespace
}  // namespace orvalen::platform
