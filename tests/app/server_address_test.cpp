/*
 * Checks how the server's host, address and port follow from environment variables and from what a
 * host lookup answers. The fixture puts a table resolver in place of the real one; a test sets its
 * answer, calls the address functions, and can then see which host was asked for. The variables
 * belong to the whole process, so each case depends on what was set or unset before it.
 */
#include "app/server_address.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host_lookup.h"

namespace orvalen {
namespace {

// Answers from a table; no real lookup ever happens in these tests.
class TableResolver : public platform::HostResolver {
  public:
    // An empty optional plays a host that does not resolve.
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
        unsetenv("ORVALEN_SERVER_HOST");
        setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.7", 1);
        platform::SetHostResolver(&resolver);
    }
    // The registered resolver is a member of the fixture, so it is taken out before the fixture is
    // destroyed and the pointer dangles.
    void TearDown() override { platform::SetHostResolver(nullptr); }
    TableResolver resolver;
};

TEST_F(ServerAddressTest, TheBuiltInHostNameFallsBackWhenItResolvesElsewhere) {
    struct Case {
        const char* label;
        std::optional<std::string> resolved;
        bool fallback;  // the fallback address is chosen, else the host name
    } cases[] = {
        {"resolves elsewhere", "127.0.0.9", true},
        {"resolves to the fallback", "127.0.0.7", false},
        {"does not resolve", std::nullopt, false},
    };
    // An empty variable names no host.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        // The null round relies on SetUp having removed the variable; the second round sets it to
        // empty text.
        if (unset != nullptr) {
            setenv("ORVALEN_SERVER_HOST", unset, 1);
        }
        ASSERT_EQ(ServerHostName(), ORVALEN_TEST_BUILT_IN_HOST);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            resolver.answer = c.resolved;
            // Cleared so that the check below proves a lookup in this round, not one left from the
            // round before.
            resolver.asked.clear();
            EXPECT_EQ(ChooseServerAddress(),
                      c.fallback ? std::string("127.0.0.7") : ORVALEN_TEST_BUILT_IN_HOST);
            EXPECT_EQ(resolver.asked, ORVALEN_TEST_BUILT_IN_HOST);
        }
    }
}

TEST_F(ServerAddressTest, AHostNamedInTheEnvironmentIsUsedAsGiven) {
    struct Case {
        const char* host;
        std::optional<std::string> resolved;  // what a lookup of it would answer
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"manager.example.test", "127.0.0.9"},
        {"manager.example.test", std::nullopt},
        {"localhost", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        setenv("ORVALEN_SERVER_HOST", c.host, 1);
        resolver.answer = c.resolved;
        EXPECT_EQ(ServerHostName(), c.host);
        EXPECT_EQ(ChooseServerAddress(), c.host);
    }
    // ORVALEN_SERVER_HOST alone, with the build's fallback address in force: still that host.
    unsetenv("ORVALEN_SERVER_FALLBACK_IP");
    setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
    resolver.answer = "127.0.0.1";
    EXPECT_EQ(ChooseServerAddress(), "127.0.0.1");
}

// The output argument is written only on success, so a caller may keep an earlier address there
// across a failed lookup.
TEST_F(ServerAddressTest, NoAnswerLeavesTheAddressUntouched) {
    setenv("ORVALEN_SERVER_HOST", "manager.example.test", 1);
    resolver.answer.reset();
    std::string address = "untouched";
    EXPECT_FALSE(ResolveServerHost(address));
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(resolver.asked, "manager.example.test");
    resolver.answer = "127.0.0.9";
    EXPECT_TRUE(ResolveServerHost(address));
    EXPECT_EQ(address, "127.0.0.9");
}

TEST_F(ServerAddressTest, PortFromTheEnvironment) {
    unsetenv("ORVALEN_SERVER_PORT");
    EXPECT_EQ(ServerPort(), 3334);
    setenv("ORVALEN_SERVER_PORT", "40123", 1);
    EXPECT_EQ(ServerPort(), 40123);
    // Above 65535, the highest port, so the default applies as it does for text that is no number.
    setenv("ORVALEN_SERVER_PORT", "99999", 1);
    EXPECT_EQ(ServerPort(), 3334);
    setenv("ORVALEN_SERVER_PORT", "abc", 1);
    EXPECT_EQ(ServerPort(), 3334);
}

}  // namespace
}  // namespace orvalen
