// Prints, for one run on loopback against the development server with the demo data:
//  - each ManagerClient operation next to a raw Thrift connect-call-close of the same method
//    (median and 90th percentile of many calls, in microseconds);
//  - the time to fetch every province and city of the mixed-dial lines, and every static line,
//    the way the main window does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "rpc/digest.h"
#include "rpc/manager_client.h"
#include "rpc/wire.h"

namespace {

using orvalen::ManagerClient;
using Clock = std::chrono::steady_clock;

// With 300 sorted times the median is the one at index 150 and the 90th percentile the one at
// index 270.
constexpr int kRounds = 300;
// The server listens here, and both ManagerClient and the raw calls connect here, so the two
// columns differ by client code and not by route.
constexpr const char* kHost = "127.0.0.1";

// The summary of one Measure series. Times are in microseconds, also for the line lists, whose
// rows divide by 1000 when printed.
struct Figures {
    double medianUs = 0;
    double p90Us = 0;
    int failures = 0;
};

// Runs call `rounds` times (prepare, untimed, before each) and summarises the times.
Figures Measure(int rounds, const std::function<void()>& prepare,
                const std::function<bool()>& call) {
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < rounds; ++i) {
        if (prepare) {
            prepare();
        }
        const auto start = Clock::now();
        const bool ok = call();
        // The clock is read as soon as the call returns. The time of a failed call is kept among
        // the others, so a row with failures may have distorted medians.
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        figures.failures += ok ? 0 : 1;
    }
    std::sort(times.begin(), times.end());
    // Indexing needs at least one round. The 20 line-list fetches take index 10 for the median and
    // index 18 for the 90th percentile.
    figures.medianUs = times[times.size() / 2];
    figures.p90Us = times[times.size() * 9 / 10];
    return figures;
}

// One raw call: a socket stack of its own, connected, one call, closed.
bool Raw(int port, const std::function<void(vpnms::VpnManagerMainServerClient&)>& call) {
    // Opening, the call and closing all fall inside the caller's timing. An exception from any of
    // them becomes false, so one lost call adds to the failure count instead of ending the bench.
    // True says that the exchange finished, whatever code the reply carries.
    try {
        orvalen::rpc::CallStack stack = orvalen::rpc::MakeSocketCallStack(kHost, port, 5000, 3000);
        stack.transport->open();
        call(*stack.client);
        stack.transport->close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The last column is the sum of both series' failures, so it does not tell which side failed.
void Row(const char* operation, const Figures& client, const Figures& raw) {
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f %6d\n", operation, client.medianUs, client.p90Us,
                raw.medianUs, raw.p90Us, client.failures + raw.failures);
}

}  // namespace

// Starts the server in this process, signs in, prints one row per operation and then times the
// full line lists. Only a failed setup gives exit code 1; calls that fail later show up in the
// fails column and leave the exit code at 0.
int main() {
    std::string error;
    std::optional<orvalen::devserver::ServiceData> data =
        orvalen::devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    if (!data) {
        std::fprintf(stderr, "client_bench: %s\n", error.c_str());
        return 1;
    }
    orvalen::devserver::DevServer server(std::move(*data), {kHost, 0, false});
    if (!server.Start(error)) {
        std::fprintf(stderr, "client_bench: %s\n", error.c_str());
        return 1;
    }
    // The server was given port 0, so the real port is known only once Start has succeeded.
    const int port = server.Port();
    ManagerClient client(kHost, port, 3000, 5000);
    // Opens the session that the operations below run in; 0 means success.
    if (client.userLogin("demo", "demo123", -1, 1, "1.1.0.1") != 0) {
        std::fprintf(stderr, "client_bench: the demo account cannot sign in\n");
        return 1;
    }

    std::printf("ManagerClient against orvalen-devserver on %s:%d, %d calls each, microseconds\n",
                kHost, port, kRounds);
    std::printf("%-28s %10s %10s %10s %10s %6s\n", "operation", "client-med", "client-p90",
                "raw-med", "raw-p90", "fails");

    // The raw calls carry a packet of the same session, built outside the timing.
    vpnms::UserVerificationDataPacket packet;
    // Overwrites the one shared packet, which the raw calls capture by reference. Passed as the
    // prepare step, it gives each raw call a newly made packet.
    auto freshPacket = [&] { packet = client.makeVerificationPacket(); };

    {
        vpnms::VpnClientSoftVersionInfoStruct out;
        // Both series are arguments of the same call, and C++ leaves open which of them is
        // evaluated first. Neither series may therefore count on what the other has done; the same
        // holds for the rows below.
        Row("getSoftClientNewestVersion",
            Measure(kRounds, nullptr, [&] { return client.getSoftClientNewestVersion(out) == 0; }),
            Measure(kRounds, nullptr, [&] {
                return Raw(port, [&](auto& c) { c.GetVpnClientSoftNewestVersionInfo(out, 15); });
            }));
    }
    {
        vpnms::UserLoginInfoStruct info;
        info.UserName = "demo";
        info.Salt = "1";
        // The raw call must do the hashing itself: MD5 of the password as hex text, the salt
        // appended to that text, then MD5 again. The salt here has to equal info.Salt. It is
        // computed once, outside the timing.
        info.PasswordSaltMd5 = orvalen::Md5Hex(orvalen::Md5Hex("demo123") + "1");
        info.LinkMode = -1;
        info.ForceLogin = true;
        info.DeviceType = 1;
        vpnms::UserLoginReturnStruct reply;
        Row("userLogin (forced)",
            Measure(kRounds, nullptr,
                    [&] { return client.userLogin("demo", "demo123", -1, 1, "1.1.0.1") == 0; }),
            Measure(kRounds, nullptr, [&] {
                return Raw(port, [&](auto& c) { c.UserLoginWithLinkInfo(reply, info); });
            }));
        // The raw logins ended the client's session; sign it in again.
        client.userLogin("demo", "demo123", -1, 1, "1.1.0.1");
    }
    {
        vpnms::VpnUserInfoStruct out;
        vpnms::ReturnVpnUserInfoStruct reply;
        Row("getUserInfo", Measure(kRounds, nullptr, [&] { return client.getUserInfo(out) == 0; }),
            Measure(kRounds, freshPacket,
                    [&] { return Raw(port, [&](auto& c) { c.GetUserInfo(reply, packet); }); }));
    }
    // This method has no reply structure to fill; the raw side passes only the packet.
    Row("activateHeartbeat",
        Measure(kRounds, nullptr, [&] { return client.activateHeartbeat() == 0; }),
        Measure(kRounds, freshPacket,
                [&] { return Raw(port, [&](auto& c) { c.ActivateUserHeartbeat(packet); }); }));
    {
        // Both region operations reuse these two result objects, since only the time and the
        // success of a call matter here.
        orvalen::RegionLists lists;
        vpnms::ReturnStringListStruct reply;
        Row("getRegionsInCountry",
            Measure(kRounds, nullptr,
                    [&] { return client.getRegionsInCountry("中国混拨", lists) == 0; }),
            Measure(kRounds, freshPacket, [&] {
                return Raw(port,
                           [&](auto& c) { c.GetRegionsInCountry(reply, packet, "中国混拨"); });
            }));
        Row("getCitysInProvince",
            Measure(kRounds, nullptr,
                    [&] { return client.getCitysInProvince("G广东", lists) == 0; }),
            Measure(kRounds, freshPacket, [&] {
                return Raw(port, [&](auto& c) { c.GetCitysInProvince(reply, packet, "G广东"); });
            }));
    }
    {
        // One page each way: a province of fewer than 100 lines.
        std::vector<vpnms::VpnServerInfoStruct> lines;
        // Names the same country and province as the client's call in the row below, so that both
        // sides ask for the same lines.
        vpnms::FilterVpnServerListConditionStruct filter;
        filter.Country = "中国";
        filter.Province = "北京";
        filter.ServerTypeID = filter.SupportOpenvpn = filter.IsL2tpProxy = -1;
        filter.IsIdleStatus = filter.IsAssignedInfo = -1;
        filter.BePurchasedStatus = 0;
        vpnms::PagedVpnServerInfoStruct page;
        // The client's prepare step empties lines before each call, outside the timing, so no
        // round works on a vector left full by the one before. The raw side asks for page 1 of 100
        // lines.
        Row("getStaticServerList (1 pg)",
            Measure(
                kRounds, [&] { lines.clear(); },
                [&] { return client.getStaticServerList(lines, "中国", "北京", "", false) == 0; }),
            Measure(kRounds, freshPacket, [&] {
                return Raw(port, [&](auto& c) {
                    c.GetInlandStaticVpnServerListByFilterConditions(page, packet, 100, 1, filter);
                });
            }));
    }
    {
        vpnms::VpnServerPcDisplayInfoStruct out;
        vpnms::TransitionIpPcDisplayResultStruct reply;
        // The negation counts a zero result as success, the same test as the comparison with 0 in
        // the other rows.
        Row("getBestServerInRegion",
            Measure(kRounds, nullptr,
                    [&] { return !client.getBestServerInRegion(out, "广东", "广州"); }),
            Measure(kRounds, freshPacket, [&] {
                return Raw(port, [&](auto& c) {
                    c.GetMixedDialBestConnectServerInfoInRegion(reply, packet, "广东", "广州");
                });
            }));
    }
    {
        vpnms::IpStatisticsInfoStruct out;
        vpnms::ReturnIpStatisticsInfoStruct reply;
        Row("getIpStatistics",
            Measure(kRounds, nullptr, [&] { return !client.getIpStatistics("10.44.1.21", out); }),
            Measure(kRounds, freshPacket, [&] {
                return Raw(
                    port, [&](auto& c) { c.GetIpStatisticsInfo2(reply, packet, "10.44.1.21", 1); });
            }));
    }
    {
        // Each logout ends a session that a login (not timed) opened just before.
        auto signIn = [&] { client.userLogin("demo", "demo123", -1, 1, "1.1.0.1"); };
        // Every round needs a live session to end, so both series sign in as their prepare step.
        // The last logout leaves the client signed out, which is why it signs in again before the
        // line lists.
        Row("userLogout", Measure(kRounds, signIn, [&] { return client.userLogout() == 0; }),
            Measure(
                kRounds,
                [&] {
                    // The order matters: the packet has to be made after the login, so that it
                    // belongs to the session this round will end.
                    signIn();
                    freshPacket();
                },
                [&] { return Raw(port, [&](auto& c) { return c.UserLogout(packet) == 0; }); }));
    }

    // The line lists as the main window fetches them.
    client.userLogin("demo", "demo123", -1, 1, "1.1.0.1");
    // Far fewer rounds than above, because one fetch here is a whole series of calls, one for the
    // regions and then one per province.
    constexpr int kFetches = 20;
    size_t dynamicLines = 0;
    size_t provinces = 0;
    // One timed round walks the whole tree. The first call that fails ends the round and counts as
    // a single failure, however many provinces were left.
    const Figures dynamic = Measure(kFetches, nullptr, [&] {
        orvalen::RegionLists regions;
        if (client.getRegionsInCountry("中国混拨", regions) != 0) {
            return false;
        }
        provinces = regions.names.size();
        // Reset for each fetch, so the row reports the lines of one fetch and not the sum over 20.
        dynamicLines = 0;
        for (const std::string& province : regions.names) {
            orvalen::RegionLists cities;
            if (client.getCitysInProvince(province, cities) != 0) {
                return false;
            }
            // Each city name counts as one line: provinces with 3 and 4 cities add up to 7.
            dynamicLines += cities.names.size();
        }
        return true;
    });
    size_t staticLines = 0;
    const Figures statics = Measure(kFetches, nullptr, [&] {
        orvalen::RegionLists regions;
        if (client.getRegionsInCountry("中国", regions) != 0) {
            return false;
        }
        // A new vector for each fetch, handed to every call of the loop. Its size is read once
        // after the loop as the total, which relies on each call adding to what is already there.
        std::vector<vpnms::VpnServerInfoStruct> lines;
        // Starts at index 1, so the first name returned is not asked for: 5 names make 4 calls. An
        // empty list makes none.
        for (size_t i = 1; i < regions.names.size(); ++i) {
            if (client.getStaticServerList(lines, "中国", regions.names[i], "", false) != 0) {
                return false;
            }
        }
        staticLines = lines.size();
        return true;
    });
    std::printf("\nline lists as the main window fetches them, %d fetches each, milliseconds\n",
                kFetches);
    std::printf("%-44s %10s %10s %6s\n", "fetch", "median", "p90", "fails");
    // The label is a temporary string; its c_str() stays valid until the printf has returned, so
    // it must be built inside the call.
    std::printf("%-44s %10.2f %10.2f %6d\n",
                ("dynamic: " + std::to_string(provinces) + " provinces, " +
                 std::to_string(dynamicLines) + " lines")
                    .c_str(),
                dynamic.medianUs / 1000, dynamic.p90Us / 1000, dynamic.failures);
    std::printf("%-44s %10.2f %10.2f %6d\n",
                ("static: every province, " + std::to_string(staticLines) + " lines").c_str(),
                statics.medianUs / 1000, statics.p90Us / 1000, statics.failures);
    // Stopped only after the last row, since each measurement above needs the server answering.
    server.Stop();
    return 0;
}
