#include "app/server_address.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host_lookup.h"

namespace orvalen {
namespace {

// Answers from a table; no real lookup ever happens in these tests.
class TableResolver : public platform::HostResolver {
  public:
    std::optional<std::string> answer;
    std::string asked;
    std::optional<std::string> ResolveIPv4(const std::string& host) override {
        asked = host;
        return answer;
    }
};

class ServerAddressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("ORVALEN_SERVER_HOST", "manager.example.test", 1);
        setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.7", 1);
        platform::SetHostResolver(&resolver);
    }
    void TearDown() override { platform::SetHostResolver(nullptr); }
    TableResolver resolver;
};

TEST_F(ServerAddressTest, ResolvingToAnotherAddressChoosesTheFallback) {
    resolver.answer = "127.0.0.9";
    EXPECT_EQ(ChooseServerAddress(), "127.0.0.7");
    EXPECT_EQ(resolver.asked, "manager.example.test");
}

TEST_F(ServerAddressTest, ResolvingToTheFallbackKeepsTheHostName) {
    resolver.answer = "127.0.0.7";
    EXPECT_EQ(ChooseServerAddress(), "manager.example.test");
}

TEST_F(ServerAddressTest, NoAnswerKeepsTheHostName) {
    resolver.answer.reset();
    std::string address = "untouched";
    EXPECT_FALSE(ResolveServerHost(address));
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(ChooseServerAddress(), "manager.example.test");
}

TEST_F(ServerAddressTest, PortFromTheEnvironment) {
    unsetenv("ORVALEN_SERVER_PORT");
    EXPECT_EQ(ServerPort(), 3334);
    setenv("ORVALEN_SERVER_PORT", "40123", 1);
    EXPECT_EQ(ServerPort(), 40123);
    setenv("ORVALEN_SERVER_PORT", "99999", 1);
    EXPECT_EQ(ServerPort(), 3334);
    setenv("ORVALEN_SERVER_PORT", "abc", 1);
    EXPECT_EQ(ServerPort(), 3334);
}

}  // namespace
}  // namespace orvalen
