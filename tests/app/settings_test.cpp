/*
 * Checks how settings are written to config.ini and read back, with the password treated apart
 * from other texts. Values go in through the write functions, and the tests then look at them from
 * two sides: the raw file shows what is really stored, and the read functions show what the
 * program gets. Both are needed, since a password that reads back correctly could still be lying
 * in the file as plain text. Each test starts from an empty config.ini.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/text_convert.h"
#include "tests/app/shell_fixture.h"

namespace orvalen {
namespace {

using test::ShellTest;

// Passwords whose absence from config.ini is checked: long, and with a character ('-') that Base64
// never uses, so that no ciphertext can hold one by chance.
constexpr char kSecret[] = "settings-secret-42-kept-protected";
constexpr char kOldPlainSecret[] = "plain-secret-Hk3-from-an-old-version";

class SettingsTest : public ShellTest {
  protected:
    void SetUp() override {
        // Must come first: it sets the process paths that ConfigFile() is built from.
        ShellTest::SetUp();
        ASSERT_TRUE(test::WriteFile(ConfigFile(), ""));
    }
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
    // SetUp has just made the file, so a failed removal would leave this test reading an empty
    // file instead of a missing one.
    ASSERT_TRUE(std::remove(ConfigFile().c_str()) == 0);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kHideInWin, 1), 1);
    EXPECT_EQ(settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime, 15), 15);
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "");
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
}

TEST_F(SettingsTest, PasswordIsStoredProtectedAndReadBack) {
    // The text mixes two-byte characters, a space and ASCII; the search in the file uses only the
    // ASCII part.
    const std::string password = WStringToString(L"密码 ") + kSecret;
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kPwd, password));
    const std::string file = test::ReadFile(ConfigFile());
    EXPECT_EQ(file.find(kSecret), std::string::npos) << file;
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), password);
    // The key lives apart from the settings file.
    EXPECT_TRUE(test::FileExists(settings::ProtectionKeyPath()));
}

TEST_F(SettingsTest, SeveralTextsGoInOneWriteWithThePasswordProtected) {
    ASSERT_TRUE(test::WriteFile(ConfigFile(), "[Login]\nremember_pwd=0\n"));
    ASSERT_TRUE(settings::WriteTexts(
        settings::kLogin,
        {{settings::kRememberPwd, "1"}, {settings::kName, "alice"}, {settings::kPwd, kSecret}}));
    const std::string file = test::ReadFile(ConfigFile());
    // rfind with position 0 matches only at the start of the file. The existing remember_pwd is
    // replaced where it stands, and the new keys follow in the order given.
    EXPECT_EQ(file.rfind("[Login]\nremember_pwd=1\nname=alice\npwd=", 0), 0u) << file;
    EXPECT_EQ(file.find(kSecret), std::string::npos) << file;
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), kSecret);
}

TEST_F(SettingsTest, APasswordThatCannotBeProtectedIsStoredEmptyAndTheWriteFails) {
    // A folder where the key belongs: no key can be made or read.
    std::filesystem::create_directories(settings::ProtectionKeyPath());
    EXPECT_FALSE(settings::WriteTexts(settings::kLogin,
                                      {{settings::kName, "alice"}, {settings::kPwd, kSecret}}));
    // A false result does not mean an unchanged file: the name is stored, and pwd is left empty
    // rather than holding the plain password.
    EXPECT_EQ(test::ReadFile(ConfigFile()), "[Login]\nname=alice\npwd=\n");
}

// Reading accepts an unprotected value, so files holding one keep working; only a write changes
// the stored form.
TEST_F(SettingsTest, APasswordStoredInPlainTextIsUsedAsItIs) {
    ASSERT_TRUE(test::WriteFile(
        ConfigFile(),
        std::string("[Login]\nremember_pwd=1\nname=alice\npwd=") + kOldPlainSecret + "\n"));
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), kOldPlainSecret);
    // The next write stores it protected.
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kPwd, kOldPlainSecret));
    EXPECT_EQ(test::ReadFile(ConfigFile()).find(kOldPlainSecret), std::string::npos);
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), kOldPlainSecret);
}

// Base64 alone would turn 200 bytes into 268 characters, more than the 259 at which other texts
// are cut, so the password cannot be read with that limit.
TEST_F(SettingsTest, ALongPasswordSurvivesItsProtectedForm) {
    const std::string password(200, 'p');
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kPwd, password));
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), password);
}

TEST_F(SettingsTest, EmptyPasswordMeansNoneRemembered) {
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kPwd, ""));
    // The key stays in the file with nothing after it, instead of being removed.
    EXPECT_NE(test::ReadFile(ConfigFile()).find("pwd="), std::string::npos);
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kPwd), "");
}

TEST_F(SettingsTest, OtherTextsAreReadThroughThe260ByteBuffer) {
    const std::string longName(400, 'n');
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kName, longName));
    // One of the 260 bytes holds the terminating zero, so a 400-byte name comes back as 259 bytes
    // with no sign that it was cut.
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), std::string(259, 'n'));
}

TEST_F(SettingsTest, ChineseNameIsKeptInCodePage936) {
    const std::string name = WStringToString(L"张三");
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kName, name));
    // Two bytes for each character, D5 C5 and C8 FD. The raw bytes are compared because a round
    // trip alone would pass with another encoding too.
    EXPECT_NE(test::ReadFile(ConfigFile()).find("name=\xD5\xC5\xC8\xFD"), std::string::npos);
    EXPECT_EQ(StringToWString(settings::ReadText(settings::kLogin, settings::kName)), L"张三");
}

// The returned value is the new state. With no stored value the default is flipped, 1 to 0, and
// written; the second call flips the stored 0 to 1, and its default no longer counts.
TEST_F(SettingsTest, ToggleFlagFlipsFromTheDefault) {
    EXPECT_FALSE(settings::ToggleFlag(settings::kLogin, settings::kHideInWin, 1));
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kHideInWin, 1), 0);
    EXPECT_TRUE(settings::ToggleFlag(settings::kLogin, settings::kHideInWin, 1));
    EXPECT_TRUE(settings::ToggleFlag(settings::kLogin, settings::kAutoLogin, 0));
}

}  // namespace
}  // namespace orvalen
