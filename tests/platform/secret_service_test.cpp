// The keyring wrapper against the real gnome-keyring-daemon on a private session bus.
#include "platform/secret/secret_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "tests/support/keyring_stand_in.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kSchema = "org.example.Test.Password";

SecretKey Key(const std::string& host, const std::string& user) {
    return {kSchema, {{"host", host}, {"user", user}}};
}

class SecretServiceTest : public ::testing::Test {
  protected:
    void StartBus() {
        std::string why;
        ASSERT_TRUE(bus_.Start(test::TemporaryRoot() + "/bus", why)) << why;
    }
    void StartKeyring() {
        StartBus();
        std::string why;
        ASSERT_TRUE(bus_.StartKeyring("test keyring password", why)) << why;
    }
    test::PrivateSessionBus bus_;
};

TEST_F(SecretServiceTest, StoresReadsBackReplacesAndRemoves) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "alice")).status, SecretStatus::kNotFound);

    ASSERT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "密码 one"), SecretStatus::kOk);
    ASSERT_EQ(StoreSecret(Key("vpn.example", "bob"), "label", "bob's"), SecretStatus::kOk);
    ASSERT_EQ(StoreSecret(Key("other.example", "alice"), "label", "other"), SecretStatus::kOk);
    SecretLookup found = LookUpSecret(Key("vpn.example", "alice"));
    EXPECT_EQ(found.status, SecretStatus::kOk);
    EXPECT_EQ(found.secret, "密码 one");

    // A second store replaces the first rather than adding a second item.
    ASSERT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "two"), SecretStatus::kOk);
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "alice")).secret, "two");
    ASSERT_EQ(RemoveSecrets(Key("vpn.example", "alice")), SecretStatus::kOk);
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "alice")).status, SecretStatus::kNotFound);
    // The others, found by other attributes, stay.
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "bob")).secret, "bob's");
    EXPECT_EQ(LookUpSecret(Key("other.example", "alice")).secret, "other");

    // Removing by the host alone removes every user's item of that host, and nothing is left
    // to remove the second time.
    ASSERT_EQ(RemoveSecrets({kSchema, {{"host", "vpn.example"}}}), SecretStatus::kOk);
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "bob")).status, SecretStatus::kNotFound);
    EXPECT_EQ(RemoveSecrets({kSchema, {{"host", "vpn.example"}}}), SecretStatus::kOk);
    EXPECT_EQ(LookUpSecret(Key("other.example", "alice")).secret, "other");
}

TEST_F(SecretServiceTest, LockedKeyringIsReportedWithinTheTimeOut) {
    ASSERT_NO_FATAL_FAILURE(StartKeyring());
    ASSERT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "secret"), SecretStatus::kOk);
    ASSERT_TRUE(bus_.LockKeyring());

    // Unlocking needs the user (a prompt); with nobody to answer it, the calls fail in bounded
    // time and say why, never with a secret that is not the stored one.
    const milliseconds timeout(1500);
    const auto start = steady_clock::now();
    const SecretLookup found = LookUpSecret(Key("vpn.example", "alice"), timeout);
    const SecretStatus stored = StoreSecret(Key("vpn.example", "alice"), "label", "new", timeout);
    EXPECT_LT(steady_clock::now() - start, 2 * timeout + milliseconds(500));
    EXPECT_EQ(found.status, SecretStatus::kLocked);  // there, not "not found"
    EXPECT_TRUE(found.secret.empty());
    EXPECT_EQ(stored, SecretStatus::kLocked);
    // Nor is a locked item reported removed.
    EXPECT_EQ(RemoveSecrets(Key("vpn.example", "alice"), timeout), SecretStatus::kLocked);
}

TEST_F(SecretServiceTest, BusWithoutSecretServiceIsNoService) {
    ASSERT_NO_FATAL_FAILURE(StartBus());
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "alice")).status, SecretStatus::kNoService);
    EXPECT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "x"), SecretStatus::kNoService);
    EXPECT_EQ(RemoveSecrets(Key("vpn.example", "alice")), SecretStatus::kNoService);
}

TEST_F(SecretServiceTest, NoSessionBusIsNoService) {
    // No session bus; not one started for the occasion on an X display either.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DISPLAY", ":97", 1);
    EXPECT_EQ(LookUpSecret(Key("vpn.example", "alice")).status, SecretStatus::kNoService);
    EXPECT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "x"), SecretStatus::kNoService);
}

// A session with no keyring yet: the store opens the keyring's prompt for a new keyring's
// password, which waits for the user well beyond the bound of a call the keyring does not answer.
class SecretPromptTest : public SecretServiceTest {
  protected:
    void StartStandIn() {
        StartBus();
        std::string why;
        ASSERT_TRUE(keyring_.Start(bus_, why)) << why;
    }
    std::future<SecretStatus> StoreLater(milliseconds promptTimeout) {
        return std::async(std::launch::async, [promptTimeout] {
            return StoreSecret(Key("vpn.example", "alice"), "label", "密码 one", kCallBound,
                               promptTimeout);
        });
    }

    static constexpr milliseconds kCallBound{300};
    test::KeyringStandIn keyring_;
};

TEST_F(SecretPromptTest, APromptAnsweredLateStillStores) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn());
    auto stored = StoreLater(std::chrono::seconds(30));
    ASSERT_TRUE(keyring_.WaitPromptOpen(std::chrono::seconds(10)));
    // The user takes a while to choose the new keyring's password: longer than a call may take.
    std::this_thread::sleep_for(4 * kCallBound);
    ASSERT_TRUE(keyring_.CompletePrompt(false));
    EXPECT_EQ(stored.get(), SecretStatus::kOk);
    EXPECT_EQ(keyring_.StoredSecret("alice"), "密码 one");
    EXPECT_EQ(keyring_.PromptsShown(), 1u);

    // The keyring made, the next store needs no prompt.
    EXPECT_EQ(StoreSecret(Key("vpn.example", "alice"), "label", "two", kCallBound),
              SecretStatus::kOk);
    EXPECT_EQ(keyring_.StoredSecret("alice"), "two");
    EXPECT_EQ(keyring_.PromptsShown(), 1u);
}

TEST_F(SecretPromptTest, ADismissedPromptIsNoStore) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn());
    auto stored = StoreLater(std::chrono::seconds(30));
    ASSERT_TRUE(keyring_.WaitPromptOpen(std::chrono::seconds(10)));
    ASSERT_TRUE(keyring_.CompletePrompt(true));
    EXPECT_EQ(stored.get(), SecretStatus::kDismissed);
    EXPECT_EQ(keyring_.StoredSecret("alice"), "");
}

TEST_F(SecretPromptTest, APromptNobodyAnswersEndsAtItsOwnBound) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn());
    const milliseconds promptBound(1000);
    auto stored = StoreLater(promptBound);
    ASSERT_EQ(stored.wait_for(promptBound + std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(stored.get(), SecretStatus::kTimedOut);
    EXPECT_EQ(keyring_.PromptsShown(), 1u);
    // Given up, the prompt is taken down rather than left on the screen.
    for (int i = 0; i < 200 && keyring_.PromptsOpen() != 0; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(keyring_.PromptsOpen(), 0u);
    EXPECT_EQ(keyring_.StoredSecret("alice"), "");
}

}  // namespace
}  // namespace orvalen::platform
