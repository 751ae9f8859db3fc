/*
 * Checks turning start-at-login on and off through an XDG autostart entry, by comparing what ends
 * up on disk with what is expected. The fixture points the XDG variables at folders of its own, so
 * the calls under test resolve their paths inside the test's tree. Tests then enable or disable an
 * entry and read back the file, its mode and its surroundings. The machine-wide folder serves as a
 * witness: several tests end by checking that it is still empty. Refused or failing calls are
 * checked the same way, by what they leave behind.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;

// The folder tree is named after the running test, so tests do not see each other's entries.
class Autostart : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = test::TemporaryRoot() + "/xdg-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run may have left; the tests count files and expect some folders
        // to be absent.
        fs::remove_all(root);
        config_ = root + "/config";
        machine_ = root + "/etc";
        fs::create_directories(config_);
        fs::create_directories(machine_);
        // Must come after config_ and machine_ are set, since both values are built from them. The
        // code under test reads the environment, so a test body can rely on these from its first
        // call.
        home_.emplace("XDG_CONFIG_HOME", config_);
        dirs_.emplace("XDG_CONFIG_DIRS", machine_ + ":" + root + "/second");
        entry_ = config_ + "/autostart/Orvalen.desktop";
    }
    std::string config_;
    std::string machine_;  // the machine-wide folders, never written
    std::string entry_;
    // Optional because the values are known only in SetUp, after the fixture has been constructed.
    std::optional<test::ScopedEnv> home_;
    std::optional<test::ScopedEnv> dirs_;
};

TEST_F(Autostart, CreatesAValidEntryAndRemovesIt) {
    ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", true));
    EXPECT_TRUE(AutostartEntryExists("Orvalen"));
    // The whole file is compared, so an added, missing or reordered line fails here, not just a
    // wrong Exec.
    EXPECT_EQ(test::ReadFile(entry_),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvalen\n"
              "Exec=\"/opt/orvalen/orvalen\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat st {};
    ASSERT_EQ(stat(entry_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // read by this user's session only
    EXPECT_TRUE(fs::is_empty(machine_));

    ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", false));
    EXPECT_FALSE(AutostartEntryExists("Orvalen"));
    EXPECT_FALSE(fs::exists(entry_));
    // The autostart folder itself has to stay, as iterating a missing folder throws. A count of 0
    // also shows that no helper file was left next to the removed entry.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(config_ + "/autostart"), fs::directory_iterator()), 0);
}

// Each case removes the entry again through the same environment that made it, so both directions
// must resolve to the same folder.
TEST_F(Autostart, TheEntryIsTheUsersAndItsFoldersAreMadePrivate) {
    const std::string home = test::TemporaryRoot() + "/home-of-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home);
    fs::create_directories(home);
    const struct {
        const char* label;
        std::optional<std::string> configHome;
        std::string folder;  // the configuration folder expected to hold autostart/
    } cases[] = {
        {"XDG_CONFIG_HOME set", config_ + "/nested", config_ + "/nested"},
        {"unset: under HOME", std::nullopt, home + "/.config"},
        {"empty: under HOME", "", home + "/.config"},
        {"relative: ignored", "relative/config", home + "/.config"},
    };
    // Set for the first case too, where XDG_CONFIG_HOME has to win over it.
    test::ScopedEnv homeVariable("HOME", home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        // The folder must not exist yet: the 0700 checked below says something only about folders
        // the call itself made.
        ASSERT_FALSE(fs::exists(c.folder));
        ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", true));
        EXPECT_TRUE(AutostartEntryExists("Orvalen"));
        const std::string entry = c.folder + "/autostart/Orvalen.desktop";
        EXPECT_NE(test::ReadFile(entry).find("Exec=\"/opt/orvalen/orvalen\"\n"), std::string::npos);
        // Both levels are checked, because the call makes the configuration folder as well as
        // autostart/ inside it.
        for (const std::string& folder : {c.folder, c.folder + "/autostart"}) {
            struct stat st {};
            ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        }
        ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", false));
        EXPECT_FALSE(fs::exists(entry));
        // The last three cases share home/.config, so leaving it would fail the next case's check
        // that the folder is absent.
        fs::remove_all(c.folder);
    }
    EXPECT_TRUE(fs::is_empty(machine_));
    // A relative value taken at its word would have made this folder under the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

// Two layers of escaping apply in turn. Quoting puts a backslash before a double quote, backtick,
// dollar sign or backslash; the file's string rule then doubles each backslash. So a"b is stored
// as a\\"b, and one backslash in the path becomes four. A percent sign is doubled instead, as a
// single one would start a field code: 100%u becomes 100%%u.
TEST_F(Autostart, ExecQuotesThePathByTheDesktopEntryRules) {
    const struct {
        const char* path;
        const char* exec;  // as it stands in the file
    } cases[] = {
        {"/opt/My Apps/orvalen", "Exec=\"/opt/My Apps/orvalen\""},
        {"/opt/a\"b", "Exec=\"/opt/a\\\\\"b\""},
        {"/opt/$HOME/x", "Exec=\"/opt/\\\\$HOME/x\""},
        {"/opt/`id`", "Exec=\"/opt/\\\\`id\\\\`\""},
        {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%u", "Exec=\"/opt/100%%u\""},
        {"/opt/a;b&c|d<e>f*?#~'(g)", "Exec=\"/opt/a;b&c|d<e>f*?#~'(g)\""},
        {"/opt/\xe8\xbd\xaf\xe4\xbb\xb6/orvalen", "Exec=\"/opt/\xe8\xbd\xaf\xe4\xbb\xb6/orvalen\""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetAutostartEntry("Orvalen", c.path, true)) << c.path;
        const std::string content = test::ReadFile(entry_);
        // The line feeds on both sides make this a match of the whole line, so trailing text after
        // the closing quote would fail.
        EXPECT_NE(content.find(std::string("\n") + c.exec + "\n"), std::string::npos)
            << c.path << "\n"
            << content;
    }
}

// Removing is a success when there is nothing to remove, and it must not create the autostart
// folder on the way.
TEST_F(Autostart, RemovingAnAbsentEntryChangesNothing) {
    EXPECT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", false));
    EXPECT_FALSE(fs::exists(config_ + "/autostart"));
    EXPECT_FALSE(AutostartEntryExists("Orvalen"));
}

// The name becomes part of a file name, so a slash or dots could lead out of autostart/. The path
// goes on one Exec line, so a line break would start a line of its own, and it has to be absolute.
TEST_F(Autostart, RefusesWhatCannotBeWrittenSafely) {
    const struct {
        const char* name;
        const char* path;
    } refused[] = {
        {"Orvalen", "relative/orvalen"},
        {"Orvalen", ""},
        {"Orvalen", "/opt/line\nbreak"},
        {"Orvalen", "/opt/tab\there"},
        {"../Orvalen", "/opt/orvalen"},
        {"a/b", "/opt/orvalen"},
        {"", "/opt/orvalen"},
        {"..", "/opt/orvalen"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(SetAutostartEntry(r.name, r.path, true)) << r.name << " " << r.path;
    }
    // Not even an empty autostart folder may appear, so the arguments have to be checked before
    // anything is created.
    EXPECT_TRUE(fs::is_empty(config_));
}

TEST_F(Autostart, UnwritableFolderFailsAndChangesNothing) {
    // A file where the folder should be: no entry can be made there, root or not.
    ASSERT_TRUE(test::WriteFile(config_ + "/autostart", "not a folder"));
    EXPECT_FALSE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", true));
    EXPECT_EQ(test::ReadFile(config_ + "/autostart"), "not a folder");
    EXPECT_FALSE(AutostartEntryExists("Orvalen"));
    // Disabling still succeeds: with a plain file in the folder's place no entry can exist, so the
    // wanted state already holds.
    EXPECT_TRUE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", false));
    EXPECT_EQ(test::ReadFile(config_ + "/autostart"), "not a folder");

    // A configuration folder whose parent does not exist: nothing is created.
    test::ScopedEnv home("XDG_CONFIG_HOME", config_ + "/missing/config");
    // Two levels are absent here, missing and config. Only the configuration folder itself may be
    // created, as with config_/nested in the earlier test, not its parents.
    EXPECT_FALSE(SetAutostartEntry("Orvalen", "/opt/orvalen/orvalen", true));
    EXPECT_FALSE(fs::exists(config_ + "/missing"));
    EXPECT_TRUE(fs::is_empty(machine_));
}

// The second call has to replace the file, not append to it: the new path must be there and the
// old one gone.
TEST_F(Autostart, EnablingAgainReplacesTheProgram) {
    ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/old/orvalen", true));
    ASSERT_TRUE(SetAutostartEntry("Orvalen", "/opt/new/orvalen", true));
    const std::string content = test::ReadFile(entry_);
    EXPECT_NE(content.find("Exec=\"/opt/new/orvalen\"\n"), std::string::npos);
    EXPECT_EQ(content.find("/opt/old/"), std::string::npos);
}

}  // namespace
}  // namespace orvalen::platform
