// The window's keeper of the remembered login against a keyring that prompts (a stand-in with no
// keyring yet, on a private session bus): what it writes to config.ini, and when, while the
// keyring's prompt waits for the user.
#include "app/remembered_login_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/remembered_password.h"
#include "app/server_address.h"
#include "platform/ini_file.h"
#include "tests/app/shell_fixture.h"
#include "tests/support/keyring_stand_in.h"
#include "tests/support/private_session_bus.h"

namespace orvalen {
namespace {

using namespace std::chrono_literals;

class RememberedLoginKeeperTest : public test::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(test::WriteFile(ConfigFile(), ""));
        std::string why;
        ASSERT_TRUE(bus_.Start(test::TemporaryRoot() + "/bus", why)) << why;
        ASSERT_TRUE(keyring_.Start(bus_, why)) << why;
    }

    // The answers come here, as to a window's queue; the test's thread takes them.
    settings::RememberedLoginKeeper::Deliver Queue() {
        return [this](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.push_back(std::move(call));
        };
    }
    // Takes the answers that came until pred holds; false if it does not within 10 s.
    bool TakeAnswersUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!pred()) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!answers_.empty()) {
                    call = std::move(answers_.front());
                    answers_.pop_front();
                }
            }
            if (call) {
                call();
            } else if (std::chrono::steady_clock::now() > end) {
                return false;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return true;
    }
    std::string StoredPwd() const {
        return platform::GetPrivateProfileString("Login", "pwd", "", ConfigFile(), 4096);
    }

    test::PrivateSessionBus bus_;
    test::KeyringStandIn keyring_;
    std::mutex mutex_;
    std::deque<std::function<void()>> answers_;
};

TEST_F(RememberedLoginKeeperTest, AStoreWaitingForThePromptIsNotWrittenOnceForgotten) {
    settings::RememberedLoginKeeper keeper(Queue());
    keeper.Remember("demo", "demo123");
    ASSERT_TRUE(keyring_.WaitPromptOpen(10s));
    // Nothing written while the keyring has not answered.
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "");

    // Unticked while the prompt is up; then the user makes the keyring after all.
    keeper.Forget({{settings::kRememberPwd, "0"}, {settings::kName, ""}});
    ASSERT_TRUE(keyring_.CompletePrompt(false));
    // What the store put there goes with the forgetting, which came after it.
    ASSERT_TRUE(TakeAnswersUntil([&] { return keyring_.StoredSecret("demo").empty(); }));
    std::this_thread::sleep_for(100ms);
    TakeAnswersUntil([] { return true; });
    EXPECT_EQ(settings::ReadInt(settings::kLogin, settings::kRememberPwd, 1), 0);
    EXPECT_EQ(settings::ReadText(settings::kLogin, settings::kName), "");
    EXPECT_EQ(StoredPwd(), "");
}

TEST_F(RememberedLoginKeeperTest, TheKeyringsAnswerToAReadComesLaterAndConfigIniAtOnce) {
    ASSERT_TRUE(keyring_.AddItem({{"xdg:schema", std::string(settings::kPasswordSchema)},
                                  {"server", ServerHostName()},
                                  {"user", "demo"}},
                                 "from-keyring"));
    settings::RememberedLoginKeeper keeper(Queue());
    std::string read = "none";
    keeper.Read("demo", [&](const std::string& password) { read = password; });
    EXPECT_EQ(read, "none");
    ASSERT_TRUE(TakeAnswersUntil([&] { return read != "none"; }));
    EXPECT_EQ(read, "from-keyring");

    // A password config.ini holds wins, and answers before Read returns.
    ASSERT_TRUE(settings::WriteTexts(settings::kLogin, {{settings::kPwd, "from-file"}}));
    keeper.Read("demo", [&](const std::string& password) { read = password; });
    EXPECT_EQ(read, "from-file");
}

TEST_F(RememberedLoginKeeperTest, AForgettingAskedJustBeforeTheEndIsStillDone) {
    ASSERT_TRUE(keyring_.AddItem({{"xdg:schema", std::string(settings::kPasswordSchema)},
                                  {"server", ServerHostName()},
                                  {"user", "demo"}},
                                 "demo123"));
    {
        settings::RememberedLoginKeeper keeper(Queue());
        keeper.Forget({{settings::kRememberPwd, "0"}});
    }
    EXPECT_EQ(keyring_.StoredSecret("demo"), "");
}

}  // namespace
}  // namespace orvalen
