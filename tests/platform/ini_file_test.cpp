/*
 * Checks reading and writing of INI files with the semantics of the Windows profile functions.
 * Most tests put a file in a fresh folder, call the functions by path, and compare the values read
 * or the exact bytes left. Reads fall back to a default; writes change one key, or several at
 * once, and leave the other lines as they were. A write that would alter nothing leaves the file
 * in place, while a real change replaces it. Refusals, damaged files and concurrent writers are
 * covered as well.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

using test::ReadFile;
using test::TemporaryRoot;
using test::WriteFile;

// Gives a path in an emptied folder; the file itself is not made, so a test can start from a
// missing one.
std::string FreshPath(const std::string& name) {
    const std::string folder = TemporaryRoot() + "/ini-" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder + "/config.ini";
}

// One line for each reading rule. The NAME bytes are not valid UTF-8, so they show that values are
// passed through without conversion.
constexpr char kFixture[] =
    "; preferences\n"
    "[User]\n"
    "  Auto_ChangeIP_Time = 60  \n"
    "number=12abc\n"
    "word=abc\n"
    "neg=-7\n"
    "plus=+5\n"
    "empty=\n"
    "blank=   \n"
    "big=99999999999\n"
    "small=-99999999999\n"
    "quotedint=\"42\"\n"
    "quoted=\"  spaced  \"\n"
    "half=\"open\n"
    "spaces =  a b  \n"
    "second=1=2\n"
    "nul=ab\0cd\n"
    "[login]\n"
    "NAME=\xd5\xc5\xc8\xfd\n";

// The reading tests share this fixture and do not write to the file.
class IniReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = FreshPath("read");
        // sizeof: the fixture holds a NUL byte.
        ASSERT_TRUE(WriteFile(path_, std::string(kFixture, sizeof kFixture - 1)));
    }
    std::string path_;
};

// Spaces around key and value are dropped, matching quotes too, then the leading digits count:
// "12abc" gives 12 and "abc" gives 0. The default is for a key that is absent or has no value, not
// for one that is no number. 99999999999 does not fit an int and ends at INT_MAX instead of
// wrapping.
TEST_F(IniReadTest, IntegersFollowTheLeadingNumberRule) {
    const struct {
        const char* section;
        const char* key;
        int defaultValue;
        int expected;
    } cases[] = {
        {"user", "AUTO_CHANGEIP_TIME", 15, 60},  // names compare without case, value trimmed
        {"USER", "number", 1, 12},               // leading number of "12abc"
        {"User", "word", 9, 0},                  // no leading number reads as 0
        {"User", "neg", 9, -7},
        {"User", "plus", 9, 5},
        {"User", "quotedint", 9, 42},
        {"User", "empty", 33, 33},      // an empty value gives the default
        {"User", "blank", 33, 33},      // so does one of blanks only
        {"User", "absent", -1, -1},     // absent key
        {"Nowhere", "number", -1, -1},  // absent section
        {"Login", "number", -1, -1},    // a key of another section is not found
        {"User", "big", 0, INT_MAX},    // beyond the range: saturates
        {"User", "small", 0, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, c.defaultValue, path_), c.expected)
            << c.section << "/" << c.key;
    }
}

// Unlike the integer read, a key that is present but empty gives the empty text here, and the
// default only stands in for an absent key. Blanks are trimmed outside the quotes, not inside
// them.
TEST_F(IniReadTest, TextsAreTrimmedAndUnquoted) {
    const struct {
        const char* section;
        const char* key;
        const char* defaultValue;
        std::string expected;
    } cases[] = {
        {"user", "auto_changeip_time", "x", "60"},
        {"User", "quoted", "x", "  spaced  "},  // matching quotes removed, inside kept
        {"User", "half", "x", "\"open"},        // a lone quote stays
        {"User", "spaces", "x", "a b"},
        {"User", "second", "x", "1=2"},  // only the first '=' separates
        {"User", "empty", "x", ""},      // present but empty: not the default
        {"User", "nul", "x", "ab"},      // a NUL ends the text
        {"User", "absent", "dflt", "dflt"},
        {"Login", "name", "", "\xd5\xc5\xc8\xfd"},  // bytes come back as stored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.defaultValue, path_), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST(IniFile, MissingFileGivesDefaults) {
    const std::string path = FreshPath("missing");
    EXPECT_EQ(GetPrivateProfileInt("Login", "hide_inwin", 1, path), 1);
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "none", path), "none");
    // Reading must not create the file.
    EXPECT_FALSE(test::FileExists(path));
}

// The size counts a terminating NUL, as in a C buffer: the default of 260 leaves 259 characters,
// 10 leaves 9, and all 300 need 301. The default text is cut by the same rule, so "abcdef" with
// size 4 gives "abc". Size 0 has room for nothing and gives the empty text.
TEST(IniFile, TextReadIsCutToTheBuffer) {
    const std::string path = FreshPath("cut");
    const std::string longValue(300, 'x');
    ASSERT_TRUE(WritePrivateProfileString("Login", "name", longValue, path));
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path), std::string(259, 'x'));
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path, 10), std::string(9, 'x'));
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path, 301), longValue);
    EXPECT_EQ(GetPrivateProfileString("Login", "absent", "abcdef", path, 4), "abc");
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path, 0), "");
}

// Sections appear in the order of their first write, and keys in the order written within their
// section.
TEST(IniFile, FirstRunWritesMakeTheExpectedFile) {
    const std::string path = FreshPath("fresh");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } writes[] = {
        {"User", "auto_changeip_time", "60"}, {"User", "auto_connect_time", "5"},
        {"User", "auto_changeip", "0"},       {"Login", "auto_login", "0"},
        {"Login", "hide_inwin", "1"},         {"User", "hot_key", "0"},
    };
    for (const auto& w : writes) {
        ASSERT_TRUE(WritePrivateProfileString(w.section, w.key, w.value, path));
    }
    // A key for an existing section goes to the end of that section, not of the file.
    EXPECT_EQ(ReadFile(path),
              "[User]\nauto_changeip_time=60\nauto_connect_time=5\nauto_changeip=0\nhot_key=0\n"
              "[Login]\nauto_login=0\nhide_inwin=1\n");
}

// Names match without regard to case, and a replaced line keeps the file's spelling of the key but
// loses the spaces around the equals sign. A new key goes right after the section's last key line,
// before a blank line or a line that is no key. A new section goes to the end.
TEST(IniFile, WriteKeepsLinesCommentsAndOrder) {
    const std::string path = FreshPath("keep");
    ASSERT_TRUE(WriteFile(path,
                          "; kept comment\n"
                          "[User]\n"
                          "Auto_ChangeIP_Time = 60\n"
                          "; section comment\n"
                          "hot_key=0\n"
                          "\n"
                          "[Login]\n"
                          "name=someone\n"
                          "junk line without equals\n"));
    ASSERT_TRUE(WritePrivateProfileString("user", "AUTO_CHANGEIP_TIME", "90", path));
    ASSERT_TRUE(WritePrivateProfileString("User", "auto_changeip", "1", path));
    ASSERT_TRUE(WritePrivateProfileString("LOGIN", "auto_start", "1", path));
    ASSERT_TRUE(WritePrivateProfileString("Extra", "k", "v", path));
    EXPECT_EQ(ReadFile(path),
              "; kept comment\n"
              "[User]\n"
              "Auto_ChangeIP_Time=90\n"  // replaced in place, the file's spelling kept
              "; section comment\n"
              "hot_key=0\n"
              "auto_changeip=1\n"  // after the section's last key
              "\n"
              "[Login]\n"
              "name=someone\n"
              "auto_start=1\n"
              "junk line without equals\n"
              "[Extra]\n"
              "k=v\n");
}

TEST(IniFile, SeveralKeysAtOnceMakeTheFileTheirWritesOneByOneMake) {
    // Lacks a final line end, so adding to [Login] also has to complete the last line.
    const std::string start =
        "; kept comment\n[User]\nAuto_ChangeIP_Time = 60\nhot_key=0\n\n[Login]\nname=someone";
    // Chosen so that later entries depend on earlier ones: Extra is made by the second entry, its
    // k is then overwritten from v to w, and "extra" must find the same section for j. A batch
    // that looked only at the original file would get these wrong.
    const std::vector<ProfileEntry> entries = {
        {"user", "AUTO_CHANGEIP_TIME", "90"}, {"Extra", "k", "v"}, {"LOGIN", "auto_start", "1"},
        {"User", "auto_changeip", "1"},       {"Extra", "k", "w"}, {"extra", "j", "2"},
    };
    const std::string oneByOne = FreshPath("one-by-one");
    ASSERT_TRUE(WriteFile(oneByOne, start));
    for (const ProfileEntry& e : entries) {
        ASSERT_TRUE(WritePrivateProfileString(e.section, e.key, e.value, oneByOne));
    }
    const std::string atOnce = FreshPath("at-once");
    ASSERT_TRUE(WriteFile(atOnce, start));
    ASSERT_TRUE(WritePrivateProfileStrings(entries, atOnce));
    // The one-by-one file is the reference, so the batch form is held to the rules of the single
    // write without spelling them out again.
    EXPECT_EQ(ReadFile(atOnce), ReadFile(oneByOne));

    // One refused entry and nothing is written, not even the entries before it.
    std::vector<ProfileEntry> refused = entries;
    // Placed last, so an implementation that wrote entries as it went would already have changed
    // the file.
    refused.push_back({"User", "bad=key", "1"});
    const std::string untouched = FreshPath("refused");
    ASSERT_TRUE(WriteFile(untouched, start));
    EXPECT_FALSE(WritePrivateProfileStrings(refused, untouched));
    EXPECT_EQ(ReadFile(untouched), start);
    // A new file from a first start.
    const std::string fresh = FreshPath("fresh-at-once");
    ASSERT_TRUE(WritePrivateProfileStrings({{"User", "a", "1"}, {"Login", "b", "2"}}, fresh));
    EXPECT_EQ(ReadFile(fresh), "[User]\na=1\n[Login]\nb=2\n");
}

// The carriage return must not become part of a value, and both a replaced and an added line have
// to end in CRLF like the rest.
TEST(IniFile, CrlfFileKeepsItsLineEndings) {
    const std::string path = FreshPath("crlf");
    ASSERT_TRUE(WriteFile(path, "[User]\r\nhot_key=3\r\n[Login]\r\nname=a\r\n"));
    EXPECT_EQ(GetPrivateProfileInt("User", "hot_key", 0, path), 3);
    EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path), "a");
    ASSERT_TRUE(WritePrivateProfileString("User", "hot_key", "4", path));
    ASSERT_TRUE(WritePrivateProfileString("User", "filter_ip", "1", path));
    EXPECT_EQ(ReadFile(path), "[User]\r\nhot_key=4\r\nfilter_ip=1\r\n[Login]\r\nname=a\r\n");
}

// Without completing the last line first, the new key would be glued on as "hot_key=3a=1".
TEST(IniFile, LastLineWithoutLineEnd) {
    const std::string path = FreshPath("noeol");
    ASSERT_TRUE(WriteFile(path, "[User]\nhot_key=3"));
    EXPECT_EQ(GetPrivateProfileInt("User", "hot_key", 0, path), 3);
    ASSERT_TRUE(WritePrivateProfileString("User", "a", "1", path));
    ASSERT_TRUE(WritePrivateProfileString("Login", "b", "2", path));
    EXPECT_EQ(ReadFile(path), "[User]\nhot_key=3\na=1\n[Login]\nb=2\n");
}

TEST(IniFile, BadFilesReadAsNothingAndStayWritable) {
    // A fixed seed makes the same garbage in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string garbage(4096, '\0');
    for (char& c : garbage) {
        c = static_cast<char>(random() & 0xFF);
    }
    // Contents that a crash or a failing disk might leave: cut in the middle of a key or of a
    // section name, or filled with NULs.
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"garbage", garbage},
        {"empty", ""},
        {"truncated", "[User]\nkeep=1\nhide_in"},
        {"truncated-section", "[User]\nkeep=1\n[Log"},
        {"nul-filled", std::string(8192, '\0')},
        {"nul-tail", std::string("[User]\nkeep=1\n") + std::string(512, '\0')},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = FreshPath(f.name);
        ASSERT_TRUE(WriteFile(path, f.content));
        // None of the files holds a usable [Login], so each read must give its default. In
        // "truncated-section" the cut "[Log" must not pass for it.
        EXPECT_EQ(GetPrivateProfileInt("Login", "hide_inwin", 1, path), 1);
        EXPECT_EQ(GetPrivateProfileInt("Login", "auto_login", 0, path), 0);
        EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path), "");

        // The damage must not get in the way of new values: a write has to succeed, and what it
        // wrote has to be found again.
        ASSERT_TRUE(WritePrivateProfileString("Login", "hide_inwin", "0", path));
        ASSERT_TRUE(WritePrivateProfileString("Login", "name", "who", path));
        EXPECT_EQ(GetPrivateProfileInt("Login", "hide_inwin", 1, path), 0);
        EXPECT_EQ(GetPrivateProfileString("Login", "name", "", path), "who");
        // Where the damaged file still had an intact keep=1 in [User], the writes to [Login] must
        // not have lost it.
        const bool hadKeep = f.content.find("keep=1") != std::string::npos;
        EXPECT_EQ(GetPrivateProfileInt("User", "keep", 0, path), hadKeep ? 1 : 0);
    }
}

// Each text would read back as something else. A line break in a value starts a new line, so
// "x\n[Login]\npwd=stolen" would plant a pwd key; "pwd=x" as a key would be split at its first
// equals sign; ";k" would be a comment and "[Other]" a section. A name that is empty, or empty
// once trimmed, could not be looked up.
TEST(IniFile, RefusesTextThatWouldChangeTheFileStructure) {
    const std::string path = FreshPath("inject");
    ASSERT_TRUE(WritePrivateProfileString("Login", "name", "a", path));
    const std::string before = ReadFile(path);
    const struct {
        std::string section;
        std::string key;
        std::string value;
    } refused[] = {
        {"Login", "name", "x\n[Login]\npwd=stolen"},
        {"Login", "name", "x\rpwd=y"},
        {"Login", "name", std::string("x\0y", 3)},
        {"Login", "pwd=x", "y"},
        {"Login]x", "k", "v"},
        {"Login\n", "k", "v"},
        {"Login", "[Other]", "v"},
        {"Login", ";k", "v"},
        {"", "k", "v"},
        {"Login", "  ", "v"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(WritePrivateProfileString(r.section, r.key, r.value, path))
            << r.section << "/" << r.key;
    }
    // Compared byte for byte with the file before the calls, so a refusal must not leave a partial
    // write either.
    EXPECT_EQ(ReadFile(path), before);
}

// A write reads the file, changes it and puts it back. If two did so at once, the later one would
// drop the other's key, so the whole cycle has to be exclusive. The threads use different prefixes
// and write 80 keys in all.
TEST(IniFile, ConcurrentWritersLoseNoKey) {
    const std::string path = FreshPath("concurrent");
    auto writer = [&path](const std::string& prefix) {
        for (int i = 0; i < 40; ++i) {
            WritePrivateProfileString("User", prefix + std::to_string(i), std::to_string(i), path);
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    for (int i = 0; i < 40; ++i) {
        // The default -1 is not among the written values 0 to 39, so a lost key cannot pass for a
        // stored one.
        EXPECT_EQ(GetPrivateProfileInt("User", "a" + std::to_string(i), -1, path), i);
        EXPECT_EQ(GetPrivateProfileInt("User", "b" + std::to_string(i), -1, path), i);
    }
}

// Start-up writes back what the file already says (the remembered login): that must not cost a
// replacement of the file, which waits for the disk.
TEST(IniFile, AWriteThatChangesNothingLeavesTheFileAlone) {
    const std::string path = FreshPath("same");
    ASSERT_TRUE(WriteFile(path, "[Login]\nremember_pwd=1\nname=\n"));
    // Needed for the checks below: a file that others can read is rewritten even when its text
    // stays the same.
    chmod(path.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    EXPECT_TRUE(WritePrivateProfileString("login", "REMEMBER_PWD", "1", path));
    // The batch form has to notice this too, with an empty value that equals the stored empty one
    // and with its entries in another order than the file's.
    EXPECT_TRUE(
        WritePrivateProfileStrings({{"Login", "name", ""}, {"Login", "remember_pwd", "1"}}, path));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The inode tells a replaced file from an untouched one, which the contents cannot do when
    // they are equal.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";

    // A change is written, and so is the same text in a file others can read, which a write
    // leaves at 0600.
    EXPECT_TRUE(WritePrivateProfileString("Login", "name", "demo", path));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A new inode shows that the change came as a new file put in the old one's place, not as a
    // rewrite of the old file.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(path), "[Login]\nremember_pwd=1\nname=demo\n");
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(WritePrivateProfileString("Login", "name", "demo", path));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    // A first write of nothing new still makes the file.
    const std::string fresh = FreshPath("same-fresh");
    // A missing key reads as empty, the same as the value written here, yet the file and its key
    // line must still be made.
    EXPECT_TRUE(WritePrivateProfileString("Login", "name", "", fresh));
    EXPECT_EQ(ReadFile(fresh), "[Login]\nname=\n");
}

TEST(IniFile, UnreadableExistingFileIsNotReplaced) {
    // A folder in the file's place cannot be read: the write must not pretend it was empty.
    const std::string path = FreshPath("isdir");
    // The inner folder keeps the place from being empty, and its survival shows that nothing was
    // cleared away for the write.
    std::filesystem::create_directories(path + "/inside");
    EXPECT_FALSE(WritePrivateProfileString("User", "k", "v", path));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
}

}  // namespace
}  // namespace orvalen::platform
