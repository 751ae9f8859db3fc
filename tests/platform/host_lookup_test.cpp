/*
 * Checks name lookup through a replaceable resolver: an injected one answers until it is removed
 * with nullptr, then the system's takes over again.
 */
#include "platform/host_lookup.h"

#include <gtest/gtest.h>

#include <map>

namespace orvalen::platform {
namespace {

// Answers from a table without touching the network; a host that is not listed fails to resolve.
class TableResolver : public HostResolver {
  public:
    std::optional<std::string> ResolveIPv4(const std::string& host) override {
        const auto it = table.find(host);
        if (it == table.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::map<std::string, std::string> table;
};

TEST(HostLookup, InjectedResolverIsUsedUntilRemoved) {
    TableResolver fake;
    fake.table["vpnms.example"] = "127.0.0.9";
    SetHostResolver(&fake);
    EXPECT_EQ(&CurrentHostResolver(), &fake);
    EXPECT_EQ(CurrentHostResolver().ResolveIPv4("vpnms.example"), "127.0.0.9");
    EXPECT_EQ(CurrentHostResolver().ResolveIPv4("unknown.example"), std::nullopt);
    // The fake lives on this test's stack, so it must be removed before the test returns.
    SetHostResolver(nullptr);
    EXPECT_NE(dynamic_cast<SystemHostResolver*>(&CurrentHostResolver()), nullptr);
}

TEST(HostLookup, SystemResolverGivesDottedIPv4) {
    SystemHostResolver system;
    EXPECT_EQ(system.ResolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(system.ResolveIPv4("localhost"), "127.0.0.1");
    EXPECT_EQ(system.ResolveIPv4("::1"), std::nullopt);  // IPv4 only
    EXPECT_EQ(system.ResolveIPv4(""), std::nullopt);
}

}  // namespace
}  // namespace orvalen::platform
