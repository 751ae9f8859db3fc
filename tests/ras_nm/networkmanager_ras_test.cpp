// The NetworkManager backend against a mock NetworkManager on a private bus.

#include "platform/ras/networkmanager_ras.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "dialer/vpn_link_dialer.h"
#include "platform/ras/nm_dbus.h"
#include "platform/ras/nm_protocol.h"
#include "platform/ras/simulated_ras.h"
#include "platform/utf8.h"
#include "tests/platform/scoped_env.h"
#include "tests/ras_nm/dial_recorder.h"
#include "tests/ras_nm/mock_nm.h"
#include "tests/ras_nm/vpn_entries.h"
#include "tests/support/test_env.h"

namespace orvalen::platform::ras {
namespace {

using orvalen::DialReport;
using orvalen::VpnLinkDialer;
using std::chrono::milliseconds;
using test::MockNetworkManager;
using test::WaitFor;
using Json = nlohmann::json;
using Step = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

constexpr char kEntryMark[] = "org.orvalen.dialer.entry";
const std::wstring kEntry = L"cdvpn";
const std::wstring kDialUser = L"alice@VPN_0";
const std::wstring kPassword = L"pw-Zq7!secret";
const std::wstring kKey = L"psk-Hx93-key";

using Record = test::DialRecord;
using Recorder = test::DialRecorder;

RasEntry PptpEntry() {
    return VpnEntryTo(L"127.0.0.1", false);
}

RasEntry L2tpEntry() {
    return VpnEntryTo(L"127.0.0.1", true);
}

std::string LocalUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

// The profiles the mock holds that carry this program's mark for the entry.
std::vector<std::pair<std::string, Json>> OwnProfiles(const Json& dump,
                                                      const std::string& entry = "cdvpn") {
    std::vector<std::pair<std::string, Json>> found;
    for (const auto& [path, conn] : dump["connections"].items()) {
        const Json& settings = conn["settings"];
        if (settings.contains("user") && settings["user"]["data"].value(kEntryMark, "") == entry) {
            found.emplace_back(path, conn);
        }
    }
    return found;
}

class NetworkManagerRasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mock_ = std::make_unique<MockNetworkManager>();
        ASSERT_TRUE(mock_->Ready()) << "the mock NetworkManager did not start";
        env_ = std::make_unique<test::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", mock_->Address());
        book_ = test::TemporaryRoot() + "/cd.pbk";
    }

    // An entry written, with the user name and (for L2TP) the key stored.
    void WriteEntry(NetworkManagerRas& ras, const RasEntry& entry) {
        ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, entry), kRasSuccess);
        RasCredentials account;
        account.mask = RASCM_UserName | RASCM_Password;
        account.userName = L"alice";
        account.password = L"never-stored-by-credentials";
        ASSERT_EQ(ras.SetCredentials(book_, kEntry, account, false), kRasSuccess);
        if (entry.vpnStrategy == VS_L2tpOnly) {
            RasCredentials key;
            key.mask = RASCM_PreSharedKey;
            key.password = kKey;
            ASSERT_EQ(ras.SetCredentials(book_, kEntry, key, false), kRasSuccess);
        }
    }

    RasConnHandle Dial(NetworkManagerRas& ras, Recorder& recorder,
                       const std::wstring& password = kPassword) {
        RasDialParams params{kEntry, kDialUser, password};
        RasConnHandle handle = kNoConnection;
        EXPECT_EQ(ras.Dial(book_, params, recorder.Notifier(), handle), kRasSuccess);
        return handle;
    }

    static bool Gone(NetworkManagerRas& ras, RasConnHandle handle) {
        RasConnState state{};
        return ras.GetConnectState(handle, state) == ERROR_INVALID_HANDLE;
    }

    std::unique_ptr<MockNetworkManager> mock_;
    std::unique_ptr<test::ScopedEnv> env_;
    std::string book_;
};

const std::vector<RasConnState> kUpStates = {
    RASCS_OpenPort,      RASCS_PortOpened,      RASCS_Authenticate,
    RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected,
    RASCS_Authenticated, RASCS_Projected,       RASCS_Connected,
};

TEST_F(NetworkManagerRasTest, DialReportsTheStatesInOrderThenConnectedOnceAndFallsSilent) {
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_NE(handle, kNoConnection);
    ASSERT_TRUE(recorder.WaitTerminal());
    std::this_thread::sleep_for(milliseconds(200));

    EXPECT_EQ(recorder.States(), kUpStates);
    for (const Record& r : recorder.Records()) {
        EXPECT_EQ(r.msg, WM_RASDIALEVENT);
        EXPECT_EQ(r.error, 0u);
        EXPECT_NE(r.thread, std::this_thread::get_id());
    }
    RasConnState state{};
    ASSERT_EQ(ras.GetConnectState(handle, state), kRasSuccess);
    EXPECT_EQ(state, RASCS_Connected);

    // The connect duration counts program time from the moment the link came up.
    RasStats first;
    ASSERT_EQ(ras.GetConnectionStatistics(handle, first), kRasSuccess);
    std::this_thread::sleep_for(milliseconds(300));
    RasStats second;
    ASSERT_EQ(ras.GetConnectionStatistics(handle, second), kRasSuccess);
    EXPECT_GE(second.connectDuration, first.connectDuration + 250);
    EXPECT_LT(second.connectDuration, 60000u);

    // What NetworkManager was asked to activate: the plugin's keys from the entry record.
    const Json dump = mock_->Dump();
    ASSERT_EQ(dump["activations"].size(), 1u);
    const Json& activated = dump["activations"][0]["settings"];
    EXPECT_EQ(activated["connection"]["id"], "cdvpn");
    EXPECT_EQ(activated["connection"]["type"], "vpn");
    EXPECT_EQ(activated["connection"]["autoconnect"], false);
    EXPECT_EQ(activated["connection"]["permissions"], Json::array({"user:" + LocalUser()}));
    EXPECT_EQ(activated["vpn"]["service-type"], "org.freedesktop.NetworkManager.pptp");
    EXPECT_EQ(activated["vpn"]["data"], Json({{"gateway", "127.0.0.1"},
                                              {"user", "alice@VPN_0"},
                                              {"password-flags", "1"},
                                              {"refuse-pap", "yes"},
                                              {"refuse-chap", "yes"},
                                              {"refuse-eap", "yes"},
                                              {"require-mppe", "yes"}}));
    // The password reached the activation from the agent, never through the profile.
    EXPECT_FALSE(activated["vpn"].contains("secrets"));
    EXPECT_EQ(dump["activations"][0]["secrets"], Json({{"password", "pw-Zq7!secret"}}));
    EXPECT_EQ(activated["ipv4"]["never-default"], false);

    // After RASCS_Connected nothing more is reported, and hanging up reports nothing either.
    ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
    EXPECT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));
    EXPECT_EQ(recorder.Records().size(), kUpStates.size());
    EXPECT_EQ(mock_->Dump()["deactivations"].size(), 1u);
}

TEST_F(NetworkManagerRasTest, AnEntrysMetricOrdersItsRoutesAndTwoLinksNeedTwoPlugins) {
    // The metric reaches the profile as NetworkManager's own type for it (a 64-bit integer):
    // of two links up at once, the lower one carries the traffic.
    Recorder recorder;
    NetworkManagerRas ras;
    RasEntry entry = PptpEntry();
    entry.ipv4InterfaceMetric = 42;
    WriteEntry(ras, entry);
    ASSERT_NE(Dial(ras, recorder), kNoConnection);
    ASSERT_TRUE(recorder.WaitTerminal());
    const Json dump = mock_->Dump();
    ASSERT_EQ(dump["activations"].size(), 1u);
    EXPECT_EQ(dump["activations"][0]["settings"]["ipv4"]["route-metric"], 42);

    // The pptp plugin runs a process per link; one l2tp process serves every L2TP link.
    EXPECT_TRUE(ras.HoldsTwoLinks(VS_PptpOnly, VS_PptpOnly));
    EXPECT_TRUE(ras.HoldsTwoLinks(VS_PptpOnly, VS_L2tpOnly));
    EXPECT_TRUE(ras.HoldsTwoLinks(VS_L2tpOnly, VS_PptpOnly));
    EXPECT_FALSE(ras.HoldsTwoLinks(VS_L2tpOnly, VS_L2tpOnly));
    EXPECT_FALSE(ras.HoldsTwoLinks(0, VS_PptpOnly));
}

TEST_F(NetworkManagerRasTest, L2tpKeyAndPasswordReachTheActivationFromTheAgentOnly) {
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    // The profile holds the user name, and no secret at all.
    const auto before = OwnProfiles(mock_->Dump());
    ASSERT_EQ(before.size(), 1u);
    const Json& stored = before[0].second["settings"]["vpn"];
    EXPECT_EQ(stored["data"]["user"], "alice");
    EXPECT_EQ(stored["data"]["ipsec-psk-flags"], "1");
    EXPECT_FALSE(stored.contains("secrets"));

    for (int dial = 0; dial < 2; ++dial) {
        SCOPED_TRACE("dial " + std::to_string(dial));
        Recorder recorder;
        const RasConnHandle handle = Dial(ras, recorder);
        ASSERT_TRUE(recorder.WaitTerminal());
        EXPECT_EQ(recorder.States(), kUpStates);
        const Json activation = mock_->Dump()["activations"][dial];
        const Json& vpn = activation["settings"]["vpn"];
        EXPECT_EQ(vpn["service-type"], "org.freedesktop.NetworkManager.l2tp");
        EXPECT_EQ(vpn["data"]["ipsec-enabled"], "yes");
        EXPECT_FALSE(vpn["data"].contains("require-mppe"));
        EXPECT_FALSE(vpn.contains("secrets"));
        EXPECT_EQ(activation["secrets"],
                  Json({{"password", "pw-Zq7!secret"}, {"ipsec-psk", "psk-Hx93-key"}}));
        ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
        ASSERT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));
    }
    const auto after = OwnProfiles(mock_->Dump());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(after[0].second["settings"]["vpn"].contains("secrets"));
}

// A switch between two L2TP lines: NetworkManager drops the first link while its plugin is still
// stopping IPsec, and an activation that reaches that plugin process fails. The hung-up link counts
// as gone only once the plugin has left the bus, so the next dial comes up.
TEST_F(NetworkManagerRasTest, L2tpSwitchWaitsUntilThePluginHasStoppedAndTheNextLinkComesUp) {
    constexpr char kL2tpPlugin[] = "org.freedesktop.NetworkManager.l2tp";
    mock_->SetPluginLinger(kL2tpPlugin, 600);
    NetworkManagerRas ras;
    WriteEntry(ras, VpnEntryTo(L"127.0.0.1", true));
    Recorder first;
    const RasConnHandle up = Dial(ras, first);
    ASSERT_TRUE(first.WaitTerminal());
    ASSERT_EQ(first.States(), kUpStates);
    ASSERT_TRUE(mock_->Client().HasName(kL2tpPlugin));

    // The switch: hang up, delete the entry, wait (bounded as the dialer's caller bounds it).
    ASSERT_EQ(ras.HangUp(up), kRasSuccess);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    ASSERT_TRUE(WaitFor([&] { return Gone(ras, up); }, milliseconds(3000)));
    EXPECT_FALSE(mock_->Client().HasName(kL2tpPlugin));

    WriteEntry(ras, VpnEntryTo(L"127.0.0.2", true));
    Recorder second;
    Dial(ras, second);
    ASSERT_TRUE(second.WaitTerminal());
    EXPECT_EQ(second.States(), kUpStates);
    for (const Record& r : second.Records()) {
        EXPECT_EQ(r.error, 0u);
    }
    const Json activations = mock_->Dump()["activations"];
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_FALSE(activations[1].value("plugin_stopping", false));
}

// The switch goes on after its bounded wait while the l2tp plugin may still stop (3.0 s was
// measured, and longer): the backend's L2TP dial itself waits until that plugin has left, so the
// next link comes up instead of failing in the stopping plugin; and no longer than its bound.
TEST_F(NetworkManagerRasTest, L2tpDialRightAfterAHangUpWaitsForTheStoppingPlugin) {
    constexpr char kL2tpPlugin[] = "org.freedesktop.NetworkManager.l2tp";
    struct Case {
        const char* what;
        std::uint32_t stopMs;
        milliseconds bound;
        bool comesUp;
    };
    const Case cases[] = {
        {"the slowest stop measured", 3000, milliseconds(10000), true},
        {"a plugin that outlasts the bound", 4000, milliseconds(500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mock_->SetPluginLinger(kL2tpPlugin, c.stopMs);
        NetworkManagerRasOptions options;
        options.pluginStopWait = c.bound;
        NetworkManagerRas ras(options);
        WriteEntry(ras, VpnEntryTo(L"127.0.0.1", true));
        Recorder first;
        const RasConnHandle up = Dial(ras, first);
        ASSERT_TRUE(first.WaitTerminal());
        ASSERT_EQ(first.States(), kUpStates);

        ASSERT_EQ(ras.HangUp(up), kRasSuccess);
        ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
        WriteEntry(ras, VpnEntryTo(L"127.0.0.2", true));
        Recorder second;
        const RasConnHandle next = Dial(ras, second);
        ASSERT_TRUE(second.WaitTerminal());
        const Json activations = mock_->Dump()["activations"];
        if (c.comesUp) {
            EXPECT_EQ(second.States(), kUpStates);
            EXPECT_FALSE(activations.back().value("plugin_stopping", false));
        } else {
            EXPECT_NE(second.Records().back().error, 0u);
            EXPECT_TRUE(activations.back().value("plugin_stopping", false));
        }
        // Nothing of this case is left for the next.
        ras.HangUp(next);
        ASSERT_TRUE(WaitFor([&] { return Gone(ras, next); }, milliseconds(10000)));
    }
}

// What the agent tells whom: NetworkManager's own request for a dial of ours, while that dial
// waits for its secrets; nothing to anyone else. Other programs' requests reach the agent through
// NetworkManager as its own do (Settings.Connection.GetSecrets, `nmcli --show-secrets`, marked
// USER_REQUESTED like an activation a program asked for): between dials and once a dial has its
// secrets, they get nothing. Nor does a program that calls the agent directly, nor a profile of
// the user's.
TEST_F(NetworkManagerRasTest, TheAgentAnswersOnlyNetworkManagersRequestForADialOfOurs) {
    const std::string userPath = mock_->AddUserProfile(
        {{"connection",
          {{"id", "cdvpn"}, {"type", "vpn"}, {"uuid", "0f0e0d0c-0b0a-4908-8706-050403020100"}}},
         {"vpn",
          {{"service-type", "org.freedesktop.NetworkManager.l2tp"},
           {"data", {{"gateway", "192.0.2.20"}, {"password-flags", "1"}}}}}});
    mock_->SetVpnScript({Step{20, 2, 1}, Step{20, 3, 1}, Step{5000, 4, 1}});
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Json dump = mock_->Dump();
    ASSERT_EQ(dump["agents"].size(), 1u);
    const std::string agent = dump["agents"][0]["sender"];
    const std::string ours = OwnProfiles(dump)[0].first;
    constexpr char kUserCanceled[] = "org.freedesktop.NetworkManager.SecretAgent.UserCanceled";

    // A program's request, forwarded by NetworkManager: nothing, and no other agent is asked.
    const auto refused = [&](const char* what, const std::string& path, const char* answer) {
        SCOPED_TRACE(what);
        std::string why;
        const std::optional<Json> given = mock_->AskAgents(path, &why);
        EXPECT_FALSE(given.has_value()) << *given;
        const Json last = mock_->Dump()["agent_requests"].back();
        EXPECT_EQ(last["flags"], nm::kSecretsUserRequested);
        EXPECT_EQ(last["answer"], answer);
    };
    refused("ours between dials", ours, kUserCanceled);
    refused("the user's own profile", userPath,
            "org.freedesktop.NetworkManager.SecretAgent.NoSecrets");

    Recorder recorder;
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 6; }, milliseconds(5000)));
    // NetworkManager's own request for the activation got both secrets, marked as the daemon
    // marks an activation that a program asked for.
    dump = mock_->Dump();
    ASSERT_EQ(dump["activations"].size(), 1u);
    EXPECT_EQ(dump["activations"][0]["secrets"],
              Json({{"password", "pw-Zq7!secret"}, {"ipsec-psk", "psk-Hx93-key"}}));
    EXPECT_EQ(dump["agent_requests"].back()["flags"], nm::kSecretsUserRequested);
    // The plugin has them and connects: a request now is another program's.
    refused("ours while the dial connects", ours, kUserCanceled);
    ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
    ASSERT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));

    // While a dial waits for its secrets, NetworkManager may ask again (its pass that allows
    // interaction), and gets them; it never asks for new ones (REQUEST_NEW: what it was given
    // was wrong), which this agent could not give, so such a request gets nothing.
    mock_->SetVpnScript({Step{20, 2, 1}, Step{5000, 3, 1}});
    Recorder waiting;
    const RasConnHandle second = Dial(ras, waiting);
    ASSERT_TRUE(WaitFor([&] { return waiting.Records().size() == 3; }, milliseconds(5000)));
    std::string why;
    const std::optional<Json> again =
        mock_->AskAgents(ours, &why, nm::kSecretsUserRequested | nm::kSecretsAllowInteraction);
    ASSERT_TRUE(again.has_value()) << why;
    EXPECT_EQ(*again, Json({{"password", "pw-Zq7!secret"}, {"ipsec-psk", "psk-Hx93-key"}}));
    EXPECT_FALSE(mock_->AskAgents(
        ours, &why,
        nm::kSecretsUserRequested | nm::kSecretsAllowInteraction | nm::kSecretsRequestNew));
    EXPECT_EQ(mock_->Dump()["agent_requests"].back()["answer"], kUserCanceled);
    ASSERT_EQ(ras.HangUp(second), kRasSuccess);

    // Another program on the bus calling the agent directly is refused.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus* bus = mock_->Client().Bus();
    ASSERT_GE(sd_bus_message_new_method_call(
                  bus, &call, agent.c_str(), "/org/freedesktop/NetworkManager/SecretAgent",
                  "org.freedesktop.NetworkManager.SecretAgent", "GetSecrets"),
              0);
    nm::ProfileInput input;
    input.entryName = "cdvpn";
    input.phoneBook = book_;
    input.uuid = nm::ProfileUuid(LocalUser(), book_, "cdvpn");
    input.localUser = LocalUser();
    input.entry = L2tpEntry();
    input.gateway = "127.0.0.1";
    ASSERT_EQ(nm::AppendSettings(call, nm::BuildProfile(input)), 0);
    ASSERT_GE(sd_bus_message_append(call, "osasu", ours.c_str(), "vpn", 0, 0u), 0);
    EXPECT_LT(sd_bus_call(bus, call, 5 * 1000 * 1000ULL, &error, &reply), 0);
    EXPECT_STREQ(error.name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(reply, nullptr);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);

    refused("ours after the hang-ups", ours, kUserCanceled);
}

// NetworkManager tells every agent to forget a profile's secrets once the profile is deleted:
// ours answers for its own profile, which by then it has let go of.
TEST_F(NetworkManagerRasTest, DeleteSecretsForOurDeletedProfileIsAnsweredAsOurs) {
    const std::string userPath = mock_->AddUserProfile(
        {{"connection",
          {{"id", "cdvpn"}, {"type", "vpn"}, {"uuid", "0f0e0d0c-0b0a-4908-8706-050403020100"}}},
         {"vpn", {{"service-type", "org.freedesktop.NetworkManager.pptp"}}}});
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const std::string ours = OwnProfiles(mock_->Dump())[0].first;
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(
        sd_bus_call_method(mock_->Client().Bus(), "org.freedesktop.NetworkManager",
                           userPath.c_str(), "org.freedesktop.NetworkManager.Settings.Connection",
                           "Delete", &error, &reply, ""),
        0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    ASSERT_TRUE(WaitFor(
        [&] {
            const Json deletes = mock_->Dump()["agent_deletes"];
            return deletes.size() == 2 && deletes[0].contains("answer") &&
                   deletes[1].contains("answer");
        },
        milliseconds(5000)));
    const Json deletes = mock_->Dump()["agent_deletes"];
    EXPECT_EQ(deletes[0]["path"], ours);
    EXPECT_EQ(deletes[0]["answer"], "ok");
    // The user's profile is another agent's business.
    EXPECT_EQ(deletes[1]["path"], userPath);
    EXPECT_EQ(deletes[1]["answer"], "org.freedesktop.NetworkManager.SecretAgent.InvalidConnection");
}

// NetworkManager deactivating a dial that another program (or a lost base link) ends reports the
// VPN as ACTIVATED while it deactivates: the dial has failed all the same.
TEST_F(NetworkManagerRasTest, DialThatAnotherProgramEndsFailsAndIsNotReportedConnected) {
    mock_->SetVpnScript({Step{20, 2, 1}, Step{20, 3, 1}, Step{5000, 4, 1}, Step{20, 5, 1}});
    mock_->SetHangUpDelay(200);
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 6; }, milliseconds(5000)));
    const std::string active = mock_->Dump()["active"].begin().key();

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(
        sd_bus_call_method(mock_->Client().Bus(), "org.freedesktop.NetworkManager",
                           "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                           "DeactivateConnection", &error, &reply, "o", active.c_str()),
        0)
        << (error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);

    ASSERT_TRUE(recorder.WaitTerminal());
    EXPECT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));
    const std::vector<Record> records = recorder.Records();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records.back().state, RASCS_AllDevicesConnected);
    EXPECT_EQ(records.back().error, ERROR_USER_DISCONNECTION);
    for (const Record& r : records) {
        EXPECT_NE(r.state, RASCS_Connected);
    }
    RasStats stats;
    EXPECT_EQ(ras.GetConnectionStatistics(handle, stats), ERROR_INVALID_HANDLE);
}

// One error report with the code for NetworkManager's reason, after the states reached before.
TEST_F(NetworkManagerRasTest, EveryFailureReasonEndsTheDialWithItsCode) {
    struct Case {
        std::uint32_t vpnState;  // FAILED or DISCONNECTED
        std::uint32_t reason;
        std::uint32_t code;
    };
    const Case cases[] = {
        {6, 0, ERROR_AUTOMATIC_VPN_FAILED},
        {6, 1, ERROR_AUTOMATIC_VPN_FAILED},
        {6, 2, ERROR_USER_DISCONNECTION},
        {6, 3, ERROR_NO_CONNECTION},
        {6, 4, ERROR_AUTOMATIC_VPN_FAILED},
        {6, 5, ERROR_PPP_NO_PROTOCOLS_CONFIGURED},
        {6, 6, ERROR_NO_ANSWER},
        {6, 7, ERROR_PPP_TIMEOUT},
        {6, 8, ERROR_AUTOMATIC_VPN_FAILED},
        {6, 9, ERROR_INTERACTIVE_MODE},
        {6, 10, ERROR_AUTHENTICATION_FAILURE},
        {6, 11, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {6, 12, ERROR_NO_CONNECTION},
        {6, 13, ERROR_NO_CONNECTION},
        {6, 14, ERROR_NO_CONNECTION},
        // The real daemon sometimes reports a failed start only as DISCONNECTED.
        {7, 4, ERROR_AUTOMATIC_VPN_FAILED},
        {7, 10, ERROR_AUTHENTICATION_FAILURE},
    };
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.vpnState) + " reason " + std::to_string(c.reason));
        mock_->SetVpnScript({Step{10, 2, 1}, Step{10, 3, 1}, Step{10, c.vpnState, c.reason}});
        Recorder recorder;
        const RasConnHandle handle = Dial(ras, recorder);
        ASSERT_TRUE(recorder.WaitTerminal());
        std::this_thread::sleep_for(milliseconds(60));
        const std::vector<Record> records = recorder.Records();
        ASSERT_EQ(records.size(), 7u);
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            EXPECT_EQ(records[i].state, kUpStates[i]);
            EXPECT_EQ(records[i].error, 0u);
        }
        EXPECT_EQ(records.back().error, c.code);
        EXPECT_EQ(records.back().state, RASCS_AllDevicesConnected);
        EXPECT_TRUE(Gone(ras, handle));
        RasStats stats;
        EXPECT_EQ(ras.GetConnectionStatistics(handle, stats), ERROR_INVALID_HANDLE);
        EXPECT_EQ(ras.HangUp(handle), kRasSuccess);
    }
}

// The mock refuses like the plugins: a missing secret at NEED_AUTH, an unknown key at CONNECT.
TEST_F(NetworkManagerRasTest, MissingSecretsEndTheDialAsInteractiveMode) {
    struct Case {
        const char* what;
        RasEntry entry;
        bool storeKey;
        std::wstring password;
    };
    const Case cases[] = {
        {"no password", PptpEntry(), false, L""},
        {"L2TP without its key", L2tpEntry(), false, kPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkManagerRas ras;
        ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, c.entry), kRasSuccess);
        Recorder recorder;
        Dial(ras, recorder, c.password);
        ASSERT_TRUE(recorder.WaitTerminal());
        const std::vector<Record> records = recorder.Records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().error, ERROR_INTERACTIVE_MODE);
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const Record& r) { return r.error != 0; }),
                  1);
    }
}

// Without a base connection up NetworkManager refuses every VPN activation at once: the dial
// says there is no network, not that its entry is missing.
TEST_F(NetworkManagerRasTest, NoBaseConnectionIsNoNetwork) {
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    mock_->RefuseActivations(1);
    Recorder refused;
    RasConnHandle none = kNoConnection;
    EXPECT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, refused.Notifier(), none),
              ERROR_NO_CONNECTION);
    EXPECT_EQ(none, kNoConnection);
    std::wstring text;
    ASSERT_EQ(ras.GetErrorString(ERROR_NO_CONNECTION, text), kRasSuccess);
    EXPECT_NE(text.find(L"网络"), std::wstring::npos);
    // With the network back the entry dials as it is.
    Recorder up;
    Dial(ras, up);
    ASSERT_TRUE(up.WaitTerminal());
    EXPECT_EQ(up.States(), kUpStates);
}

// A NetworkManager that answers nothing for longer than a call may wait (busy, or stopped for a
// moment) has not ended the links: they stay up, the statistics answer at once from what the
// signals told, and once it answers again its requests for secrets are served as before.
TEST_F(NetworkManagerRasTest, ANetworkManagerThatAnswersLateEndsNoLinkAndIsStillServed) {
    NetworkManagerRas ras(NetworkManagerRasOptions{milliseconds(300)});
    WriteEntry(ras, L2tpEntry());
    Recorder recorder;
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(recorder.WaitTerminal());
    ASSERT_EQ(recorder.States(), kUpStates);

    mock_->Freeze(true);
    // An operation meanwhile waits for NetworkManager, and gives up after the time-out.
    std::thread slow([&] {
        RasCredentials key{RASCM_PreSharedKey, L"", kKey};
        EXPECT_NE(ras.SetCredentials(book_, kEntry, key, false), kRasSuccess);
    });
    std::uint32_t previous = 0;
    std::chrono::steady_clock::duration longest{};
    const auto until = std::chrono::steady_clock::now() + milliseconds(900);
    while (std::chrono::steady_clock::now() < until) {
        const auto start = std::chrono::steady_clock::now();
        RasStats stats;
        RasConnState state{};
        ASSERT_EQ(ras.GetConnectionStatistics(handle, stats), kRasSuccess);
        ASSERT_EQ(ras.GetConnectState(handle, state), kRasSuccess);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        EXPECT_EQ(state, RASCS_Connected);
        EXPECT_GE(stats.connectDuration, previous);
        previous = stats.connectDuration;
        std::this_thread::sleep_for(milliseconds(50));
    }
    slow.join();
    mock_->Freeze(false);
    EXPECT_LT(longest, milliseconds(100));

    RasStats stats;
    EXPECT_EQ(ras.GetConnectionStatistics(handle, stats), kRasSuccess);
    EXPECT_EQ(recorder.Records().size(), kUpStates.size());
    EXPECT_EQ(mock_->Dump()["active"].size(), 1u);
    ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
    EXPECT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));

    // NetworkManager is still the one the agent answers: the next dial gets its secrets.
    Recorder again;
    Dial(ras, again);
    ASSERT_TRUE(again.WaitTerminal());
    EXPECT_EQ(again.States(), kUpStates);
    EXPECT_EQ(mock_->Dump()["activations"].back()["secrets"],
              Json({{"password", "pw-Zq7!secret"}, {"ipsec-psk", "psk-Hx93-key"}}));
}

TEST_F(NetworkManagerRasTest, LinkThatVanishesWhileUpIsSeenOnlyByStatisticsAndState) {
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(recorder.WaitTerminal());
    RasStats stats;
    ASSERT_EQ(ras.GetConnectionStatistics(handle, stats), kRasSuccess);
    const Json dump = mock_->Dump();
    ASSERT_EQ(dump["active"].size(), 1u);
    mock_->DropActiveConnection(dump["active"].begin().key(), 3);

    EXPECT_TRUE(WaitFor([&] { return ras.GetConnectionStatistics(handle, stats) != kRasSuccess; },
                        milliseconds(5000)));
    EXPECT_EQ(ras.GetConnectionStatistics(handle, stats), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(Gone(ras, handle));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(recorder.Records().size(), kUpStates.size());  // no report after RASCS_Connected
}

TEST_F(NetworkManagerRasTest, HangUpDuringTheDialStopsItsReportsAndTheLinkGoesAfterDeactivating) {
    mock_->SetVpnScript({Step{20, 2, 1}, Step{5000, 3, 1}, Step{20, 5, 1}});
    mock_->SetHangUpDelay(400);
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 3; }, milliseconds(5000)));

    // A second dial of the same entry while this one runs is refused.
    Recorder second;
    RasConnHandle other = kNoConnection;
    EXPECT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, second.Notifier(), other),
              ERROR_DIAL_ALREADY_IN_PROGRESS);

    ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
    // While NetworkManager deactivates, the connection is still there.
    RasConnState state{};
    EXPECT_EQ(ras.GetConnectState(handle, state), kRasSuccess);
    EXPECT_EQ(state, RASCS_Disconnected);
    EXPECT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));
    EXPECT_EQ(recorder.Records().size(), 3u);
    EXPECT_EQ(second.Records().size(), 0u);
    EXPECT_EQ(ras.HangUp(handle), kRasSuccess);  // again: nothing left to do
}

TEST_F(NetworkManagerRasTest, DeleteEntryRemovesOnlyTheProfileThisProgramMade) {
    // A user's own profile called "cdvpn", on disk.
    const Json own = {
        {"connection",
         {{"id", "cdvpn"},
          {"type", "vpn"},
          {"uuid", "0f0e0d0c-0b0a-4908-8706-050403020100"},
          {"autoconnect", false}}},
        {"vpn", {{"service-type", "org.freedesktop.NetworkManager.pptp"}}},
    };
    const std::string userPath = mock_->AddUserProfile(own);
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    Json dump = mock_->Dump();
    ASSERT_EQ(dump["connections"].size(), 2u);
    ASSERT_EQ(OwnProfiles(dump).size(), 1u);

    // Written again, the entry replaces its own profile only.
    ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, PptpEntry()), kRasSuccess);
    dump = mock_->Dump();
    EXPECT_EQ(dump["connections"].size(), 2u);
    EXPECT_EQ(OwnProfiles(dump).size(), 1u);

    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    dump = mock_->Dump();
    ASSERT_EQ(dump["connections"].size(), 1u);
    EXPECT_TRUE(dump["connections"].contains(userPath));
    EXPECT_EQ(dump["connections"][userPath]["settings"], own);
    EXPECT_EQ(ras.DeleteEntry(book_, kEntry), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    RasCredentials account{RASCM_UserName, L"alice", L""};
    EXPECT_EQ(ras.SetCredentials(book_, kEntry, account, false), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    EXPECT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
              ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    // The user's profile is still the one NetworkManager lists.
    EXPECT_EQ(mock_->Dump()["connections"][userPath]["settings"], own);
}

TEST_F(NetworkManagerRasTest, ProfileLeftByACrashedRunIsReplacedByTheNextOne) {
    // A run that writes the entry and ends without cleaning up (as a crash would).
    const pid_t child = fork();
    if (child == 0) {
        auto* ras = new NetworkManagerRas;
        const RasEntry entry = L2tpEntry();
        const bool ok = ras->SetEntryProperties(book_, kEntry, entry) == kRasSuccess &&
                        ras->SetCredentials(book_, kEntry, {RASCM_PreSharedKey, L"", kKey},
                                            false) == kRasSuccess;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto left = OwnProfiles(mock_->Dump());
    ASSERT_EQ(left.size(), 1u);

    // The next run's profile has the same UUID, which NetworkManager takes only once: the
    // entry can be written only because the left-over profile is recognised and removed.
    NetworkManagerRas ras;
    ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, PptpEntry()), kRasSuccess);
    // Another phone book's entry of the same name is another profile.
    ASSERT_EQ(ras.SetEntryProperties(book_ + ".other", kEntry, PptpEntry()), kRasSuccess);
    const auto now = OwnProfiles(mock_->Dump());
    ASSERT_EQ(now.size(), 2u);
    std::set<std::string> books;
    for (const auto& [path, conn] : now) {
        EXPECT_EQ(conn["settings"]["vpn"]["service-type"], "org.freedesktop.NetworkManager.pptp");
        EXPECT_FALSE(conn["settings"]["vpn"].contains("secrets"));  // the old key went with it
        books.insert(conn["settings"]["user"]["data"]["org.orvalen.dialer.phonebook"]);
    }
    EXPECT_EQ(books, (std::set<std::string>{book_, book_ + ".other"}));
    std::set<std::string> uuids;
    for (const auto& [path, conn] : now) {
        uuids.insert(conn["settings"]["connection"]["uuid"].get<std::string>());
    }
    EXPECT_EQ(uuids.count(left[0].second["settings"]["connection"]["uuid"]), 1u);
}

// The user's own L2TP VPN is up, and the l2tp plugin serves one link at a time: NetworkManager
// refuses our dial. The refusal has a code of its own, says which connection is in the way, and
// is one that waits for the user (a reconnect now would fail alike); the user's connection stays.
TEST_F(NetworkManagerRasTest, L2tpDialWhileTheUsersOwnL2tpIsUpNamesItAndLeavesItUp) {
    const std::string userPath = mock_->AddUserProfile(
        {{"connection",
          {{"id", "办公室 VPN"},
           {"type", "vpn"},
           {"uuid", "0f0e0d0c-0b0a-4908-8706-050403020100"}}},
         {"vpn",
          {{"service-type", "org.freedesktop.NetworkManager.l2tp"},
           {"data",
            {{"gateway", "192.0.2.20"},
             {"password-flags", "0"},
             {"ipsec-enabled", "yes"},
             {"ipsec-psk-flags", "0"}}},
           {"secrets", {{"password", "theirs"}, {"ipsec-psk", "their-key"}}}}}});
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(
        sd_bus_call_method(mock_->Client().Bus(), "org.freedesktop.NetworkManager",
                           "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                           "ActivateConnection", &error, &reply, "ooo", userPath.c_str(), "/", "/"),
        0)
        << (error.message != nullptr ? error.message : "");
    const char* theirs = nullptr;
    ASSERT_GT(sd_bus_message_read(reply, "o", &theirs), 0);
    const std::string theirActive = theirs;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    ASSERT_TRUE(WaitFor([&] { return mock_->Dump()["active"][theirActive]["state"] == 2; },
                        milliseconds(5000)));

    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    const std::uint32_t code =
        ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle);
    EXPECT_EQ(code, ERROR_PORT_NOT_AVAILABLE);
    EXPECT_EQ(handle, kNoConnection);
    EXPECT_EQ(ras.ErrorCause(code),
              L"另一个 L2TP VPN 连接“办公室 VPN”正在使用，同时只能有一个，请先断开它");
    std::wstring text;
    EXPECT_EQ(ras.GetErrorString(code, text), kRasSuccess);
    EXPECT_FALSE(text.empty());
    // What the reconnect rules ask: this one waits for the user; the failures of a dial do not.
    EXPECT_TRUE(ErrorWaitsForUser(code));
    for (const std::uint32_t retried : {ERROR_AUTOMATIC_VPN_FAILED, ERROR_NO_ANSWER,
                                        ERROR_NO_CONNECTION, ERROR_AUTHENTICATION_FAILURE}) {
        EXPECT_FALSE(ErrorWaitsForUser(retried)) << retried;
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(recorder.Records().empty());
    // Theirs is untouched.
    const Json dump = mock_->Dump();
    EXPECT_EQ(dump["active"][theirActive]["state"], 2);
    EXPECT_TRUE(dump["deactivations"].empty());
    EXPECT_EQ(dump["connections"][userPath]["settings"]["connection"]["id"], "办公室 VPN");

    // A PPTP dial meanwhile is not in its way.
    ASSERT_EQ(ras.SetEntryProperties(book_, L"pptp", PptpEntry()), kRasSuccess);
    Recorder pptp;
    RasConnHandle pptpHandle = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {L"pptp", kDialUser, kPassword}, pptp.Notifier(), pptpHandle),
              kRasSuccess);
    ASSERT_TRUE(pptp.WaitTerminal());
    EXPECT_EQ(pptp.States(), kUpStates);
}

// PPTP to a server that offers no encryption fails once the plugin connects, as NetworkManager
// reports a wrong address too (reason unknown): the cause names the likely ones. Another failure
// after it does not inherit that cause.
TEST_F(NetworkManagerRasTest, APptpConnectThatFailsNamesItsLikelyCauses) {
    NetworkManagerRas ras;
    mock_->SetVpnScript({Step{10, 2, 1}, Step{10, 3, 1}, Step{10, 6, 0}});
    WriteEntry(ras, PptpEntry());
    Recorder pptp;
    Dial(ras, pptp);
    ASSERT_TRUE(pptp.WaitTerminal());
    ASSERT_EQ(pptp.Records().back().error, ERROR_AUTOMATIC_VPN_FAILED);
    const std::wstring cause = ras.ErrorCause(ERROR_AUTOMATIC_VPN_FAILED);
    EXPECT_NE(cause.find(L"加密"), std::wstring::npos) << WideToUtf8(cause);
    EXPECT_NE(cause.find(L"地址"), std::wstring::npos) << WideToUtf8(cause);

    WriteEntry(ras, L2tpEntry());
    Recorder l2tp;
    Dial(ras, l2tp);
    ASSERT_TRUE(l2tp.WaitTerminal());
    ASSERT_EQ(l2tp.Records().back().error, ERROR_AUTOMATIC_VPN_FAILED);
    EXPECT_EQ(ras.ErrorCause(ERROR_AUTOMATIC_VPN_FAILED), L"");
}

// A run that crashed with its link up leaves its profile and the link with NetworkManager. The
// next run's start removes that profile, and with it the link, before any connect; never a
// profile of the user's, nor one of another phone book's.
TEST_F(NetworkManagerRasTest, AtStartTheProfileAndLinkACrashedRunLeftAreRemoved) {
    const pid_t child = fork();
    if (child == 0) {
        auto* ras = new NetworkManagerRas;
        bool ok = ras->SetEntryProperties(book_ + ".other", kEntry, PptpEntry()) == kRasSuccess &&
                  ras->SetEntryProperties(book_, kEntry, PptpEntry()) == kRasSuccess;
        Recorder recorder;
        RasConnHandle handle = kNoConnection;
        ok = ok && ras->Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle) ==
                       kRasSuccess;
        ok = ok && recorder.WaitTerminal() && recorder.Records().back().state == RASCS_Connected;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The user's own profiles: one of the same name, one that even copies our marks.
    const Json user = {
        {"connection",
         {{"id", "cdvpn"},
          {"type", "vpn"},
          {"uuid", "0f0e0d0c-0b0a-4908-8706-050403020100"},
          {"permissions", Json::array({"user:" + LocalUser()})}}},
        {"vpn", {{"service-type", "org.freedesktop.NetworkManager.pptp"}}},
    };
    Json copy = user;
    copy["connection"]["uuid"] = "0f0e0d0c-0b0a-4908-8706-050403020101";
    copy["user"] = {
        {"data", {{"org.orvalen.dialer.entry", "cdvpn"}, {"org.orvalen.dialer.phonebook", book_}}}};
    const std::string userPath = mock_->AddUserProfile(user);
    const std::string copyPath = mock_->AddUserProfile(copy);
    Json dump = mock_->Dump();
    ASSERT_EQ(dump["active"].size(), 1u);
    ASSERT_EQ(OwnProfiles(dump).size(), 3u);  // the copy carries the marks too

    NetworkManagerRas ras;
    ASSERT_EQ(ras.RemoveLeftEntries(book_), kRasSuccess);
    dump = mock_->Dump();
    EXPECT_TRUE(dump["active"].empty()) << dump["active"];
    std::set<std::string> left;
    for (const auto& [path, conn] : dump["connections"].items()) {
        left.insert(path);
    }
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left.count(userPath), 1u);
    EXPECT_EQ(left.count(copyPath), 1u);
    // The other phone book's profile is another data folder's business.
    std::string otherBook;
    for (const auto& [path, conn] : OwnProfiles(dump)) {
        if (path != copyPath) {
            otherBook = conn["settings"]["user"]["data"]["org.orvalen.dialer.phonebook"];
        }
    }
    EXPECT_EQ(otherBook, book_ + ".other");

    // This run's own entry is not a left one; nothing else is left.
    WriteEntry(ras, PptpEntry());
    ASSERT_EQ(ras.RemoveLeftEntries(book_), kRasSuccess);
    EXPECT_EQ(mock_->Dump()["connections"].size(), 4u);
    Recorder recorder;
    Dial(ras, recorder);
    ASSERT_TRUE(recorder.WaitTerminal());
    EXPECT_EQ(recorder.States(), kUpStates);
}

TEST_F(NetworkManagerRasTest, EveryWriteIsInMemoryAndNoSecretReachesTheTrace) {
    mock_->SetInstalledPlugins({"org.freedesktop.NetworkManager.l2tp"});
    testing::internal::CaptureStdout();
    {
        NetworkManagerRas ras;
        WriteEntry(ras, L2tpEntry());
        Recorder up;
        const RasConnHandle handle = Dial(ras, up);
        ASSERT_TRUE(up.WaitTerminal());
        ASSERT_EQ(ras.HangUp(handle), kRasSuccess);
        ASSERT_TRUE(WaitFor([&] { return Gone(ras, handle); }, milliseconds(5000)));
        // A dial that fails at once: the plugin is not there.
        ASSERT_EQ(ras.SetEntryProperties(book_, L"pptp", PptpEntry()), kRasSuccess);
        Recorder refused;
        RasConnHandle none = kNoConnection;
        EXPECT_EQ(ras.Dial(book_, {L"pptp", kDialUser, kPassword}, refused.Notifier(), none),
                  ERROR_DEVICETYPE_DOES_NOT_EXIST);
        EXPECT_EQ(none, kNoConnection);
        EXPECT_TRUE(refused.Records().empty());
    }
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("was not installed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("pw-Zq7"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("psk-Hx93"), std::string::npos) << trace;

    const Json dump = mock_->Dump();
    ASSERT_GE(dump["writes"].size(), 5u);
    for (const Json& write : dump["writes"]) {
        const std::uint32_t flags = write["flags"];
        EXPECT_NE(flags & nm::kFlagInMemory, 0u) << write["method"];
        EXPECT_EQ(flags & nm::kFlagToDisk, 0u) << write["method"];
        EXPECT_NE(flags & nm::kFlagBlockAutoconnect, 0u) << write["method"];
        // No write carries a secret: NetworkManager would keep it in a file.
        EXPECT_FALSE(write["settings"]["vpn"].contains("secrets")) << write["method"];
    }
    // The dial got its secrets all the same, from the agent.
    EXPECT_EQ(dump["activations"][0]["secrets"],
              Json({{"password", "pw-Zq7!secret"}, {"ipsec-psk", "psk-Hx93-key"}}));
    // Every profile of ours is unsaved, and none holds a secret.
    auto own = OwnProfiles(dump, "cdvpn");
    const auto refused = OwnProfiles(dump, "pptp");
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(refused.size(), 1u);
    own.push_back(refused[0]);
    for (const auto& [path, conn] : own) {
        EXPECT_TRUE(conn["unsaved"].get<bool>());
        EXPECT_FALSE(conn["settings"]["vpn"].contains("secrets")) << path;
    }
}

// What the user can do about a failure travels with its code: the package of a missing plugin,
// a NetworkManager that is not running.
TEST_F(NetworkManagerRasTest, AFailureCarriesWhatTheUserCanDoAboutIt) {
    mock_->SetInstalledPlugins({"org.freedesktop.NetworkManager.pptp"});
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Recorder recorder;
    RasConnHandle none = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), none),
              ERROR_DEVICETYPE_DOES_NOT_EXIST);
    EXPECT_EQ(ras.ErrorCause(ERROR_DEVICETYPE_DOES_NOT_EXIST), L"请安装 network-manager-l2tp");

    mock_->StopNetworkManager();
    EXPECT_EQ(ras.SetEntryProperties(book_, kEntry, PptpEntry()), ERROR_RASMAN_CANNOT_INITIALIZE);
    EXPECT_EQ(ras.ErrorCause(ERROR_RASMAN_CANNOT_INITIALIZE), L"NetworkManager 没有运行");
    // The simulated service knows nothing more than its codes.
    EXPECT_EQ(SimulatedRas().ErrorCause(ERROR_DEVICETYPE_DOES_NOT_EXIST), L"");
}

// The first reports of a dial reach the dialer's handler as Dial returns, before the dialer
// has had a chance to go on: a hang-up they cause must find the link all the same.
TEST_F(NetworkManagerRasTest, AHangUpForTheFirstReportFindsTheLink) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::mutex mutex;
        std::optional<std::thread> hangUp;
        std::optional<bool> hungUp;
        std::shared_ptr<VpnLinkDialer> dialer;
        auto ras = std::make_shared<NetworkManagerRas>();
        dialer = std::make_shared<VpnLinkDialer>(
            [&](const DialReport&) {
                // As the session does: the hang-up runs on a thread of its own.
                std::lock_guard<std::mutex> lock(mutex);
                if (!hangUp) {
                    hangUp.emplace([&] {
                        const bool done = dialer->disconnect();
                        std::lock_guard<std::mutex> lock(mutex);
                        hungUp = done;
                    });
                }
            },
            ras, book_, kKey);
        dialer->setUserName(L"alice");
        dialer->setPassword(kPassword);
        dialer->setPhoneNumber(L"127.0.0.1");
        ASSERT_TRUE(dialer->createVpnEntry(0));
        int error = 0;
        ASSERT_TRUE(dialer->dialVpn(0, error));
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return hungUp.has_value();
            },
            milliseconds(5000)));
        hangUp->join();
        EXPECT_TRUE(*hungUp);
        EXPECT_EQ(dialer->connHandle(), kNoConnection);
        EXPECT_TRUE(WaitFor([&] { return dialer->hungUpLinkGone(); }, milliseconds(5000)));
        EXPECT_TRUE(mock_->Dump()["active"].empty());
        dialer->deleteVpnEntry();
    }
}

TEST_F(NetworkManagerRasTest, SignalsFromAnotherSenderAreIgnored) {
    mock_->SetVpnScript({Step{20, 2, 1}, Step{5000, 3, 1}});
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 3; }, milliseconds(5000)));
    const std::string path = mock_->Dump()["active"].begin().key();
    mock_->EmitForeignVpnState(path, nm::kVpnActivated, 1);
    mock_->EmitForeignVpnState(path, nm::kVpnFailed, 10);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(recorder.Records().size(), 3u);
    EXPECT_EQ(ras.HangUp(handle), kRasSuccess);
}

TEST_F(NetworkManagerRasTest, WithoutNetworkManagerOperationsFailQuicklyAndSayWhy) {
    mock_->StopNetworkManager();
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    {
        NetworkManagerRas ras;
        EXPECT_EQ(ras.SetEntryProperties(book_, kEntry, PptpEntry()),
                  ERROR_RASMAN_CANNOT_INITIALIZE);
        Recorder recorder;
        RasConnHandle handle = kNoConnection;
        EXPECT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
                  ERROR_RASMAN_CANNOT_INITIALIZE);
        EXPECT_EQ(ras.DeleteEntry(book_, kEntry), ERROR_RASMAN_CANNOT_INITIALIZE);
        RasConnState state{};
        EXPECT_EQ(ras.GetConnectState(1, state), ERROR_INVALID_HANDLE);
        EXPECT_EQ(ras.HangUp(1), ERROR_INVALID_HANDLE);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("NetworkManager is not on the system bus"), std::string::npos) << trace;
}

TEST_F(NetworkManagerRasTest, NetworkManagerThatLeavesMidDialEndsTheDialAndComesBackAfterwards) {
    mock_->SetVpnScript({Step{20, 2, 1}, Step{5000, 3, 1}});
    Recorder recorder;
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const RasConnHandle handle = Dial(ras, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 3; }, milliseconds(5000)));
    mock_->StopNetworkManager();
    ASSERT_TRUE(recorder.WaitTerminal());
    EXPECT_EQ(recorder.Records().back().error, ERROR_RASMAN_CANNOT_INITIALIZE);
    EXPECT_EQ(ras.ErrorCause(ERROR_RASMAN_CANNOT_INITIALIZE), L"NetworkManager 没有运行");
    EXPECT_TRUE(Gone(ras, handle));

    // A restarted NetworkManager has lost the in-memory profile: the next dial makes it again.
    ASSERT_TRUE(mock_->StartNetworkManager());
    Recorder again;
    Dial(ras, again);
    ASSERT_TRUE(again.WaitTerminal());
    EXPECT_EQ(again.States(), kUpStates);
    EXPECT_EQ(OwnProfiles(mock_->Dump()).size(), 1u);
}

TEST_F(NetworkManagerRasTest, ConcurrentCallersDuringADialAndDestructionMidDial) {
    mock_->SetVpnScript({Step{30, 2, 1}, Step{30, 3, 1}, Step{30, 4, 1}, Step{30, 5, 1}});
    Recorder recorder;
    auto ras = std::make_unique<NetworkManagerRas>();
    WriteEntry(*ras, PptpEntry());
    const RasConnHandle handle = Dial(*ras, recorder);
    std::vector<std::thread> pollers;
    for (int i = 0; i < 4; ++i) {
        pollers.emplace_back([&] {
            for (int n = 0; n < 40; ++n) {
                RasConnState state{};
                RasStats stats;
                ras->GetConnectState(handle, state);
                ras->GetConnectionStatistics(handle, stats);
                std::wstring text;
                ras->GetErrorString(ERROR_NO_ANSWER, text);
            }
        });
    }
    for (std::thread& t : pollers) {
        t.join();
    }
    ASSERT_TRUE(recorder.WaitTerminal());
    EXPECT_EQ(recorder.States(), kUpStates);

    // Destroyed while a second dial runs: it ends promptly and reports nothing more.
    mock_->SetVpnScript({Step{20, 2, 1}, Step{5000, 3, 1}});
    ASSERT_EQ(ras->HangUp(handle), kRasSuccess);
    ASSERT_TRUE(WaitFor([&] { return Gone(*ras, handle); }, milliseconds(5000)));
    Recorder second;
    Dial(*ras, second);
    ASSERT_TRUE(WaitFor([&] { return second.Records().size() == 3; }, milliseconds(5000)));
    const auto start = std::chrono::steady_clock::now();
    ras.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(second.Records().size(), 3u);
}

TEST_F(NetworkManagerRasTest, OutsideInputIsRefusedBeforeItReachesAProfile) {
    NetworkManagerRas ras;
    struct EntryCase {
        const char* what;
        std::wstring name;
        std::function<void(RasEntry&)> change;
        std::uint32_t code;
    };
    const EntryCase entries[] = {
        {"record too small", kEntry, [](RasEntry& e) { e.size = 100; }, ERROR_INVALID_SIZE},
        {"empty name", L"", [](RasEntry&) {}, ERROR_INVALID_PARAMETER},
        {"name with a newline", L"cd\nvpn", [](RasEntry&) {}, ERROR_INVALID_PARAMETER},
        {"gateway like an option", kEntry,
         [](RasEntry& e) { e.localPhoneNumber = L"-oProxyCommand=x"; }, ERROR_INVALID_PARAMETER},
        {"gateway with a line break", kEntry,
         [](RasEntry& e) { e.localPhoneNumber = L"vpn.example.net\nconn evil"; },
         ERROR_INVALID_PARAMETER},
        {"gateway with a quote", kEntry,
         [](RasEntry& e) { e.localPhoneNumber = L"vpn\".example.net"; }, ERROR_INVALID_PARAMETER},
        {"empty gateway", kEntry, [](RasEntry& e) { e.localPhoneNumber.clear(); },
         ERROR_INVALID_PARAMETER},
        {"strategy no plugin serves", kEntry, [](RasEntry& e) { e.vpnStrategy = 0; },
         ERROR_DEVICETYPE_DOES_NOT_EXIST},
    };
    for (const EntryCase& c : entries) {
        SCOPED_TRACE(c.what);
        RasEntry entry = PptpEntry();
        c.change(entry);
        EXPECT_EQ(ras.SetEntryProperties(book_, c.name, entry), c.code);
    }
    EXPECT_TRUE(mock_->Dump()["writes"].empty());

    WriteEntry(ras, PptpEntry());
    struct DialCase {
        const char* what;
        std::wstring user;
        std::wstring password;
    };
    const DialCase dials[] = {
        {"user name with a quote", L"alice\"x", kPassword},
        {"user name with a line break", L"alice\nname x", kPassword},
        {"password with NUL", kDialUser, std::wstring(L"pw\0x", 4)},
        {"password too long", kDialUser, std::wstring(PWLEN + 1, L'x')},
    };
    for (const DialCase& c : dials) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        RasConnHandle handle = kNoConnection;
        EXPECT_EQ(ras.Dial(book_, {kEntry, c.user, c.password}, recorder.Notifier(), handle),
                  ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(mock_->Dump()["activations"].empty());
    RasStats wrongSize;
    wrongSize.size = 12;
    EXPECT_EQ(ras.GetConnectionStatistics(1, wrongSize), ERROR_INVALID_SIZE);
    RasStats stats;
    EXPECT_EQ(ras.GetConnectionStatistics(12345, stats), ERROR_INVALID_HANDLE);
}

// Server names that NetworkManager's plugins resolve, and the simulated service takes, are
// written as they are.
TEST_F(NetworkManagerRasTest, ServerNamesWithUnderscoresOrATrailingDotAreTaken) {
    NetworkManagerRas ras;
    SimulatedRas simulated;
    for (const std::wstring server : {L"vpn_1.example.net", L"vpn.example.net."}) {
        SCOPED_TRACE(WideToUtf8(server));
        ASSERT_EQ(simulated.SetEntryProperties(book_ + ".sim", kEntry, VpnEntryTo(server, false)),
                  kRasSuccess);
        ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, VpnEntryTo(server, false)), kRasSuccess);
        const auto own = OwnProfiles(mock_->Dump());
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].second["settings"]["vpn"]["data"]["gateway"], WideToUtf8(server));
    }
}

TEST_F(NetworkManagerRasTest, SettingsSurviveARoundTripThroughAMessage) {
    nm::ProfileInput input;
    input.entryName = "线路 cdvpn";
    input.phoneBook = "/home/u/.local/share/Orvalen/cd.pbk";
    input.uuid = nm::ProfileUuid("u", input.phoneBook, input.entryName);
    input.localUser = "u";
    input.entry = L2tpEntry();
    input.gateway = "vpn.example.net";
    input.userName = "alice";
    nm::Settings settings = nm::BuildProfile(input);
    // Secrets, as the agent sends them, travel too.
    settings["vpn"]["secrets"] = std::map<std::string, std::string>{{"password", "pw"}};

    sd_bus* bus = mock_->Client().Bus();
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus, &m, "org.example", "/", "org.example", "X"), 0);
    ASSERT_EQ(nm::AppendSettings(m, settings), 0);
    // A value of a kind a profile does not use is skipped on the way in.
    ASSERT_GE(sd_bus_message_append(m, "x", static_cast<std::int64_t>(7)), 0);
    ASSERT_GE(sd_bus_message_seal(m, 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m, 1), 0);
    nm::Settings read;
    EXPECT_EQ(nm::ReadSettings(m, read), 0);
    EXPECT_EQ(read, settings);
    sd_bus_message_unref(m);

    // Not a settings dictionary.
    ASSERT_GE(sd_bus_message_new_method_call(bus, &m, "org.example", "/", "org.example", "X"), 0);
    ASSERT_GE(sd_bus_message_append(m, "as", 2, "a", "b"), 0);
    ASSERT_GE(sd_bus_message_seal(m, 2, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m, 1), 0);
    EXPECT_LT(nm::ReadSettings(m, read), 0);
    sd_bus_message_unref(m);

    // Values of other kinds inside a setting are left out.
    ASSERT_GE(sd_bus_message_new_method_call(bus, &m, "org.example", "/", "org.example", "X"), 0);
    ASSERT_GE(sd_bus_message_append(m, "a{sa{sv}}", 1, "connection", 3, "id", "s", "x", "timestamp",
                                    "t", static_cast<std::uint64_t>(5), "mtu", "u", 1400u),
              0);
    ASSERT_GE(sd_bus_message_seal(m, 3, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m, 1), 0);
    ASSERT_EQ(nm::ReadSettings(m, read), 0);
    EXPECT_EQ(
        read,
        (nm::Settings{{"connection", {{"id", std::string("x")}, {"mtu", std::uint32_t{1400}}}}}));
    sd_bus_message_unref(m);
}

// ---- Without a usable bus ---------------------------------------------------------------------

TEST(NetworkManagerRasWithoutBus, NoBusOrASilentOneFailsWithinTheBound) {
    const std::string folder = test::TemporaryRoot() + "/nobus";
    std::filesystem::create_directories(folder);
    // A socket that accepts connections but never says a word.
    const std::string silent = folder + "/silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    const std::string addresses[] = {"unix:path=" + folder + "/none", "unix:path=" + silent};
    for (const std::string& bus : addresses) {
        SCOPED_TRACE(bus);
        test::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus);
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        {
            NetworkManagerRas ras(NetworkManagerRasOptions{milliseconds(500)});
            EXPECT_EQ(ras.SetEntryProperties("book", kEntry, PptpEntry()),
                      ERROR_RASMAN_CANNOT_INITIALIZE);
            Recorder recorder;
            RasConnHandle handle = kNoConnection;
            EXPECT_EQ(ras.Dial("book", {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
                      ERROR_RASMAN_CANNOT_INITIALIZE);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(trace.find("no system bus") != std::string::npos ||
                    trace.find("does not answer") != std::string::npos)
            << trace;
    }
    close(listener);
}

TEST(NetworkManagerRasErrors, EveryCodeTheBackendGivesHasTheSimulatedServicesText) {
    NetworkManagerRas ras;
    SimulatedRas simulated;
    const std::uint32_t codes[] = {
        ERROR_INVALID_HANDLE,
        ERROR_INVALID_PARAMETER,
        ERROR_CANNOT_OPEN_PHONEBOOK,
        ERROR_CANNOT_FIND_PHONEBOOK_ENTRY,
        ERROR_CANNOT_WRITE_PHONEBOOK,
        ERROR_USER_DISCONNECTION,
        ERROR_PORT_NOT_AVAILABLE,
        ERROR_INVALID_SIZE,
        ERROR_DEVICETYPE_DOES_NOT_EXIST,
        ERROR_NO_CONNECTION,
        ERROR_NO_ANSWER,
        ERROR_AUTHENTICATION_FAILURE,
        ERROR_INTERACTIVE_MODE,
        ERROR_RASMAN_CANNOT_INITIALIZE,
        ERROR_PPP_TIMEOUT,
        ERROR_PPP_NO_PROTOCOLS_CONFIGURED,
        ERROR_DIAL_ALREADY_IN_PROGRESS,
        ERROR_AUTOMATIC_VPN_FAILED,
    };
    for (const std::uint32_t code : codes) {
        std::wstring text;
        std::wstring expected;
        ASSERT_EQ(ras.GetErrorString(code, text), kRasSuccess) << code;
        ASSERT_EQ(simulated.GetErrorString(code, expected), kRasSuccess) << code;
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, expected) << code;
    }
    // Every code a state reason maps to is among them.
    for (std::uint32_t reason = 0; reason < 20; ++reason) {
        const std::uint32_t code = nm::ErrorForStateReason(reason);
        EXPECT_NE(std::find(std::begin(codes), std::end(codes), code), std::end(codes)) << reason;
    }
    std::wstring text = L"x";
    EXPECT_EQ(ras.GetErrorString(12345, text), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace orvalen::platform::ras
