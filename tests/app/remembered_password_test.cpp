// Where the remembered password goes: the real gnome-keyring-daemon on a private session bus, a
// bus without one, no bus at all.
#include "app/remembered_password.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/server_address.h"
#include "app/text_convert.h"
#include "platform/data_protection.h"
#include "platform/ini_file.h"
#include "platform/secret/secret_service.h"
#include "tests/app/shell_fixture.h"
#include "tests/support/private_session_bus.h"

namespace orvalen {
namespace {

using platform::SecretStatus;

// Passwords whose absence from config.ini is checked: long, and with a character ('-') that Base64
// never uses, so that no ciphertext can hold one by chance (a two-letter one turned up in one run
// of about a hundred).
constexpr char kFirstSecret[] = "first-secret-Qz7-remembered-in-config";
constexpr char kSecondSecret[] = "second-secret-Wd4-remembered-in-config";

class RememberedPasswordTest : public test::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(test::WriteFile(ConfigFile(), ""));
    }
    void StartBus() {
        std::string why;
        ASSERT_TRUE(bus_.Start(test::TemporaryRoot() + "/bus", why)) << why;
    }
    void StartKeyring() {
        StartBus();
        std::string why;
        ASSERT_TRUE(bus_.StartKeyring("test keyring password", why)) << why;
    }
    // pwd as config.ini holds it, not unprotected.
    std::string StoredPwd() const {
        return platform::GetPrivateProfileString("Login", "pwd", "", ConfigFile(), 4096);
    }
    // The keyring's item, found as another program (the keyring's own tools) finds it.
    static platform::SecretLookup InKeyring(const std::string& utf8User) {
        return platform::LookUpSecret(
            {"org.orvalen.Orvalen.Password", {{"server", ServerHostName()}, {"user", utf8User}}});
    }

    test::PrivateSessionBus bus_;
};

TEST_F(RememberedPasswordTest, KeyringKeepsItAndConfigIniDoesNot) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    // Names and passwords in the program's narrow text (code page 936) are UTF-8 in the keyring.
    const std::string name = WStringToString(L"张三");
    const std::string password = WStringToString(L"密码pw1");
    ASSERT_TRUE(settings::RememberLogin(name, password));

    EXPECT_EQ(StoredPwd(), "");
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), name);
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kRememberPwd, 0), 1);
    EXPECT_EQ(InKeyring("张三").secret, "密码pw1");
    EXPECT_EQ(settings::ReadRememberedPassword(name), password);
    EXPECT_EQ(settings::ReadRememberedPassword("someone else"), "");

    // Another user remembered: only that login is kept.
    ASSERT_TRUE(settings::RememberLogin("bob", "pw2"));
    EXPECT_EQ(settings::ReadRememberedPassword("bob"), "pw2");
    EXPECT_EQ(InKeyring("张三").status, SecretStatus::kNotFound);
}

TEST_F(RememberedPasswordTest, OldConfigIniIsReadThenMovedIntoTheKeyring) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    // Written by an earlier version: the protected form, and before that plain text.
    for (const bool isProtected : {true, false}) {
        const std::string old =
            isProtected ? *platform::ProtectText("old-pw", settings::ProtectionKeyPath())
                        : std::string("old-pw");
        ASSERT_TRUE(platform::WritePrivateProfileStrings(
            {{"Login", "remember_pwd", "1"}, {"Login", "name", "alice"}, {"Login", "pwd", old}},
            ConfigFile()));
        EXPECT_EQ(settings::ReadRememberedPassword("alice"), "old-pw") << isProtected;
        EXPECT_EQ(InKeyring("alice").status, SecretStatus::kNotFound);

        // The next sign-in that the server took remembers it again.
        ASSERT_TRUE(settings::RememberLogin("alice", "old-pw"));
        EXPECT_EQ(StoredPwd(), "");
        EXPECT_EQ(InKeyring("alice").secret, "old-pw");
        EXPECT_EQ(settings::ReadRememberedPassword("alice"), "old-pw");
        ASSERT_TRUE(settings::ForgetRememberedPassword({}));
    }
}

TEST_F(RememberedPasswordTest, ForgettingRemovesItFromBoth) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    ASSERT_TRUE(settings::RememberLogin("alice", "pw"));
    // A pwd left in the file as well (the keyring refused once before).
    ASSERT_TRUE(settings::WriteText(settings::kLogin, settings::kPwd, "file-pw"));

    ASSERT_TRUE(settings::ForgetRememberedPassword(
        {{settings::kRememberPwd, "0"}, {settings::kName, ""}, {settings::kPwd, "ignored"}}));
    EXPECT_EQ(StoredPwd(), "");
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "");
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kRememberPwd, 1), 0);
    EXPECT_EQ(InKeyring("alice").status, SecretStatus::kNotFound);
    EXPECT_EQ(settings::ReadRememberedPassword("alice"), "");
}

TEST_F(RememberedPasswordTest, LockedKeyringFallsBackToTheFileAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    ASSERT_TRUE(settings::RememberLogin("alice", kFirstSecret));
    ASSERT_TRUE(bus_.LockKeyring());

    // The item is there but cannot be read: nothing is made up.
    EXPECT_EQ(settings::ReadRememberedPassword("alice"), "");
    // A new password goes to the file, protected, and is the one read back.
    ASSERT_TRUE(settings::RememberLogin("alice", kSecondSecret));
    EXPECT_NE(StoredPwd(), "");
    EXPECT_EQ(StoredPwd().find(kSecondSecret), std::string::npos);
    EXPECT_EQ(settings::ReadRememberedPassword("alice"), kSecondSecret);
    // Forgetting cannot reach the locked item, and says so; the file's copy is gone.
    EXPECT_FALSE(settings::ForgetRememberedPassword({{settings::kRememberPwd, "0"}}));

    EXPECT_EQ(StoredPwd(), "");
}

// Without a Secret Service (a bus without one; no bus at all) the file keeps it as before.
TEST_F(RememberedPasswordTest, WithoutSecretServiceConfigIniKeepsItProtected) {
    for (const bool withBus : {true, false}) {
        if (withBus) {
            ASSERT_NO_FATAL_FAILURE(StartBus());
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        ASSERT_TRUE(settings::RememberLogin("alice", kFirstSecret));
        EXPECT_NE(StoredPwd(), "");
        EXPECT_EQ(StoredPwd().find(kFirstSecret), std::string::npos);
        EXPECT_EQ(settings::ReadRememberedPassword("alice"), kFirstSecret);
        EXPECT_TRUE(settings::ForgetRememberedPassword({}));
        EXPECT_EQ(settings::ReadRememberedPassword("alice"), "");
    }
}

}  // namespace
}  // namespace orvalen
