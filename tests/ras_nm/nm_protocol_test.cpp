// The pure parts of the NetworkManager backend: state and reason tables, the dial's progress,
// D-Bus errors, profiles, and the checks on outside input.

#include "platform/ras/nm_protocol.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace orvalen::platform::ras::nm {
namespace {

// Holds the translation between NetworkManager's world and the RAS one to tables of input and
// expected output. Most tests loop over a local array of rows, call a function on each, and tag a
// failure with the row's label or input so that the bad row can be found. Feed plays a list of
// events into one DialProgress and joins its reports, so a whole dial is compared as a single
// sequence. Entry builds the record that BuildProfile turns into Settings, which then go to the
// ownership checks. The tests keep no state between them.
TEST(NmStates, EachVpnStateStandsForItsRasStates) {
    const struct {
        std::uint32_t vpnState;
        // Order counts, since vectors compare element by element: these are the reports a dial
        // gives for the state, first to last. An empty list means that the state brings no
        // progress, which holds for the two end states and for numbers beyond the known ones, such
        // as 8 and 0xFFFFFFFF.
        std::vector<RasConnState> ras;
    } rows[] = {
        {kVpnUnknown, {}},
        {kVpnPrepare, {RASCS_OpenPort, RASCS_PortOpened}},
        {kVpnNeedAuth, {RASCS_Authenticate}},
        {kVpnConnect, {RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected}},
        {kVpnIpConfigGet, {RASCS_Authenticated, RASCS_Projected}},
        {kVpnActivated, {RASCS_Connected}},
        {kVpnFailed, {}},
        {kVpnDisconnected, {}},
        {8, {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RasStatesFor(row.vpnState), row.ras) << row.vpnState;
    }
}

TEST(NmStates, EveryReasonHasItsCode) {
    // The position in the array is the reason number, so lines cannot be reordered or left out. A
    // reason added at the end also moves the first unknown number, checked after the loop as 15.
    const std::uint32_t expected[] = {
        ERROR_AUTOMATIC_VPN_FAILED,         // 0 unknown
        ERROR_AUTOMATIC_VPN_FAILED,         // 1 none
        ERROR_USER_DISCONNECTION,           // 2 user-disconnected
        ERROR_NO_CONNECTION,                // 3 device-disconnected
        ERROR_AUTOMATIC_VPN_FAILED,         // 4 service-stopped
        ERROR_PPP_NO_PROTOCOLS_CONFIGURED,  // 5 ip-config-invalid
        ERROR_NO_ANSWER,                    // 6 connect-timeout
        ERROR_PPP_TIMEOUT,                  // 7 service-start-timeout
        ERROR_AUTOMATIC_VPN_FAILED,         // 8 service-start-failed
        ERROR_INTERACTIVE_MODE,             // 9 no-secrets
        ERROR_AUTHENTICATION_FAILURE,       // 10 login-failed
        ERROR_CANNOT_FIND_PHONEBOOK_ENTRY,  // 11 connection-removed
        ERROR_NO_CONNECTION,                // 12 dependency-failed
        ERROR_NO_CONNECTION,                // 13 device-realize-failed
        ERROR_NO_CONNECTION,                // 14 device-removed
    };
    for (std::uint32_t reason = 0; reason < std::size(expected); ++reason) {
        EXPECT_EQ(ErrorForStateReason(reason), expected[reason]) << reason;
    }
    // 15 is one past the table and 0xFFFFFFFF the largest value possible. Both must fall back to
    // the code of reason 0, not read beyond the known reasons.
    EXPECT_EQ(ErrorForStateReason(15), ERROR_AUTOMATIC_VPN_FAILED);
    EXPECT_EQ(ErrorForStateReason(0xFFFFFFFF), ERROR_AUTOMATIC_VPN_FAILED);
}

// One event a dial meets: a VPN state, an active-connection state, or the connection vanishing.
struct Event {
    char kind;  // 'v', 'a', 'x'
    // For 'x' this is the RAS error code to report, not a state: {'x', ERROR_NO_CONNECTION, 0}
    // passes that code to OnVanished.
    std::uint32_t state;
    // Not used for 'x'. For the other kinds it is a number from the reason table tested above, so
    // 10 leads to ERROR_AUTHENTICATION_FAILURE.
    std::uint32_t reason;
};

// Takes the progress by reference because it carries the dial's state from one event to the next,
// and the caller asks it for the outcome afterwards. The result is one joined list, so a row fixes
// what is reported and in which order, but not which event gave which report.
std::vector<Report> Feed(DialProgress& progress, const std::vector<Event>& events) {
    std::vector<Report> reports;
    for (const Event& e : events) {
        // A kind other than 'v' and 'a' falls through to OnVanished, so a mistyped letter in a row
        // would be played as a vanished connection.
        std::vector<Report> r = e.kind == 'v'   ? progress.OnVpnState(e.state, e.reason)
                                : e.kind == 'a' ? progress.OnActiveState(e.state, e.reason)
                                                : progress.OnVanished(e.state);
        reports.insert(reports.end(), r.begin(), r.end());
    }
    return reports;
}

TEST(NmDialProgress, ReportsFollowTheTableOnceEachAndNothingAfterTheEnd) {
    // A complete successful dial, nine reports with error 0. VPN states 1 to 5 add 2, 1, 3, 2 and
    // 1 of them, so upTo(2) is a dial that has reached state 1, upTo(3) state 2 and upTo(6) state
    // 3.
    const std::vector<Report> up = {
        {RASCS_OpenPort, 0},      {RASCS_PortOpened, 0},      {RASCS_Authenticate, 0},
        {RASCS_ConnectDevice, 0}, {RASCS_DeviceConnected, 0}, {RASCS_AllDevicesConnected, 0},
        {RASCS_Authenticated, 0}, {RASCS_Projected, 0},       {RASCS_Connected, 0},
    };
    // The count must not exceed the nine entries of up, or the range would run past its end.
    const auto upTo = [&](std::size_t n) {
        return std::vector<Report>(up.begin(), up.begin() + n);
    };
    // Appends the closing error to a copy of the list. The error report repeats the last state
    // reported, now with a code: after upTo(3) it is RASCS_Authenticate again. Where nothing was
    // reported yet, the rows expect RASCS_OpenPort.
    const auto plus = [](std::vector<Report> a, Report b) {
        a.push_back(b);
        return a;
    };
    // A jump forward also reports the states skipped. In the late-read row, {'v', 3, 1} alone must
    // give the first six reports, as if states 1 and 2 had come. The {'v', 1, 0} after it lies
    // behind and adds nothing, and {'v', 5, 1} adds the last three, which makes nine with no
    // repeats.
    const struct {
        const char* what;
        std::vector<Event> events;
        std::vector<Report> reports;
        // When this and failed are both false, the dial is still under way after the row's last
        // event.
        bool connected;
        bool failed;
    } rows[] = {
        {"the usual run",
         {{'v', 1, 0}, {'v', 2, 1}, {'v', 3, 1}, {'v', 4, 1}, {'v', 5, 1}, {'a', 2, 1}},
         up,
         true,
         false},
        {"the first state read late, after a signal",
         {{'v', 3, 1}, {'v', 1, 0}, {'v', 5, 1}},
         up,
         true,
         false},
        {"repeats and steps back change nothing",
         {{'v', 1, 0}, {'v', 1, 0}, {'v', 2, 1}, {'v', 1, 1}, {'v', 2, 1}},
         upTo(3),
         false,
         false},
        {"unknown states are ignored",
         {{'v', 0, 0}, {'v', 99, 0}, {'v', 1, 0}},
         upTo(2),
         false,
         false},
        {"failed with a reason",
         {{'v', 1, 0}, {'v', 2, 1}, {'v', 6, 10}},
         plus(upTo(3), {RASCS_Authenticate, ERROR_AUTHENTICATION_FAILURE}),
         false,
         true},
        {"disconnected before activated is a failure",
         {{'v', 1, 0}, {'v', 2, 1}, {'v', 3, 1}, {'v', 7, 4}},
         plus(upTo(6), {RASCS_AllDevicesConnected, ERROR_AUTOMATIC_VPN_FAILED}),
         false,
         true},
        {"only one error: the active connection's end, then the VPN's",
         {{'v', 1, 0}, {'a', 4, 0}, {'v', 6, 0}, {'v', 7, 2}},
         plus(upTo(2), {RASCS_PortOpened, ERROR_AUTOMATIC_VPN_FAILED}),
         false,
         true},
        {"an error before any state names the first state",
         {{'v', 6, 9}},
         {{RASCS_OpenPort, ERROR_INTERACTIVE_MODE}},
         false,
         true},
        {"after connected: silence, whatever follows",
         {{'v', 1, 0}, {'v', 5, 1}, {'v', 7, 3}, {'a', 4, 3}, {'x', ERROR_NO_CONNECTION, 0}},
         up,
         true,
         false},
        {"nothing after the error",
         {{'v', 6, 6}, {'v', 5, 1}, {'v', 2, 1}},
         {{RASCS_OpenPort, ERROR_NO_ANSWER}},
         false,
         true},
        {"vanished mid-dial",
         {{'v', 1, 0}, {'x', ERROR_RASMAN_CANNOT_INITIALIZE, 0}},
         plus(upTo(2), {RASCS_PortOpened, ERROR_RASMAN_CANNOT_INITIALIZE}),
         false,
         true},
        {"activating and activated say nothing", {{'a', 1, 0}, {'a', 2, 0}}, {}, false, false},
        // As the real daemon reports a dial that another program deactivates: VPN ACTIVATED
        // stands for its deactivating.
        {"deactivating mid-dial is a failure, not the ACTIVATED that follows",
         {{'v', 1, 0},
          {'v', 2, 1},
          {'v', 3, 1},
          {'a', 3, 2},
          {'v', 5, 2},
          {'a', 4, 2},
          {'v', 7, 2}},
         plus(upTo(6), {RASCS_AllDevicesConnected, ERROR_USER_DISCONNECTION}),
         false,
         true},
        {"deactivating after connected: silence",
         {{'v', 1, 0}, {'v', 5, 1}, {'a', 3, 2}, {'v', 5, 2}, {'a', 4, 2}, {'v', 7, 2}},
         up,
         true,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new one for each row, because an ended dial stays silent and would swallow the reports
        // of the rows after it.
        DialProgress progress;
        // Must come before the checks below, which ask for the outcome of the events played here.
        EXPECT_EQ(Feed(progress, row.events), row.reports);
        EXPECT_EQ(progress.Connected(), row.connected);
        EXPECT_EQ(progress.Failed(), row.failed);
        // A dial ends in one of two ways, so Ended must agree with the two flags, and stay false
        // while both are.
        EXPECT_EQ(progress.Ended(), row.connected || row.failed);
        // A row without reports has no last state to compare with, and back() on an empty vector
        // is undefined.
        if (!row.reports.empty()) {
            EXPECT_EQ(progress.LastState(), row.reports.back().state);
        }
    }
}

// Only NetworkManager's leaving the bus means it is gone: a call it answers late is not.
TEST(NmErrors, ATimeOutIsNotNetworkManagerGone) {
    const struct {
        // Empty where the failure is known by its errno alone, such as a broken connection to the
        // bus.
        const char* name;
        int errnoValue;
        // No row sets both this and timeout. Both are false for UnknownConnection: NetworkManager
        // itself sent that error, so it is there and it answered.
        bool gone;
        bool timeout;
    } rows[] = {
        {"org.freedesktop.DBus.Error.NoReply", ETIMEDOUT, false, true},
        {"org.freedesktop.DBus.Error.Timeout", 0, false, true},
        {"org.freedesktop.DBus.Error.TimedOut", 0, false, true},
        {"", ETIMEDOUT, false, true},
        {"org.freedesktop.DBus.Error.ServiceUnknown", 0, true, false},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", 0, true, false},
        {"org.freedesktop.DBus.Error.Disconnected", 0, true, false},
        {"", ECONNRESET, true, false},
        {"org.freedesktop.NetworkManager.UnknownConnection", 0, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsServiceGone(row.name, row.errnoValue), row.gone);
        EXPECT_EQ(IsTimeout(row.name, row.errnoValue), row.timeout);
    }
}

TEST(NmErrors, DBusErrorsBecomeCodesByWhatWasBeingDone) {
    const struct {
        // The same failure can mean different things at different steps: EINVAL with no error name
        // is ERROR_RASMAN_CANNOT_INITIALIZE while connecting, but ERROR_AUTOMATIC_VPN_FAILED while
        // activating.
        Step step;
        const char* name;
        // Decides where the error name is too broad. ConnectionNotAvailable becomes a missing
        // device type, a busy port or the general failure, depending on whether the text speaks of
        // a service not installed, a single active connection or something else. The texts are the
        // daemon's own wording, so a change there would change the code.
        const char* message;
        int errnoValue;
        std::uint32_t code;
    } rows[] = {
        {Step::Write, "org.freedesktop.DBus.Error.ServiceUnknown", "", 0,
         ERROR_RASMAN_CANNOT_INITIALIZE},
        {Step::Activate, "org.freedesktop.DBus.Error.NoReply", "", ETIMEDOUT,
         ERROR_RASMAN_CANNOT_INITIALIZE},
        {Step::Query, "", "", ECONNRESET, ERROR_RASMAN_CANNOT_INITIALIZE},
        {Step::Connect, "", "", EINVAL, ERROR_RASMAN_CANNOT_INITIALIZE},
        {Step::Activate, "org.freedesktop.NetworkManager.ConnectionNotAvailable",
         "The VPN service 'org.freedesktop.NetworkManager.pptp' was not installed.", 0,
         ERROR_DEVICETYPE_DOES_NOT_EXIST},
        {Step::Activate, "org.freedesktop.NetworkManager.MissingPlugin", "", 0,
         ERROR_DEVICETYPE_DOES_NOT_EXIST},
        // The real daemon without a base connection up: no network, not a missing entry.
        {Step::Activate, "org.freedesktop.NetworkManager.UnknownConnection",
         "Could not find source connection.", 0, ERROR_NO_CONNECTION},
        {Step::Activate, "org.freedesktop.NetworkManager.UnknownConnection",
         "Connection '/org/freedesktop/NetworkManager/Settings/7' is not available", 0,
         ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {Step::Activate, "org.freedesktop.NetworkManager.ConnectionNotAvailable", "other", 0,
         ERROR_AUTOMATIC_VPN_FAILED},
        // Another L2TP connection is up: the plugin serves one at a time.
        {Step::Activate, "org.freedesktop.NetworkManager.ConnectionNotAvailable",
         "The 'l2tp' plugin only supports a single active connection.", 0,
         ERROR_PORT_NOT_AVAILABLE},
        {Step::Write, "org.freedesktop.DBus.Error.Timeout", "", ETIMEDOUT,
         ERROR_RASMAN_CANNOT_INITIALIZE},
        {Step::Activate, "org.freedesktop.NetworkManager.UnknownConnection", "", 0,
         ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {Step::Write, "org.freedesktop.DBus.Error.UnknownObject", "", 0,
         ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
        {Step::Query, "org.freedesktop.DBus.Error.UnknownMethod", "", 0, ERROR_INVALID_HANDLE},
        {Step::Write, "org.freedesktop.NetworkManager.Settings.PermissionDenied", "", 0,
         ERROR_CANNOT_WRITE_PHONEBOOK},
        {Step::Write, "org.freedesktop.NetworkManager.Settings.InvalidProperty", "", 0,
         ERROR_CANNOT_WRITE_PHONEBOOK},
        {Step::Lookup, "org.freedesktop.DBus.Error.AccessDenied", "", 0,
         ERROR_CANNOT_OPEN_PHONEBOOK},
        {Step::Remove, "org.example.Odd", "", 0, ERROR_CANNOT_WRITE_PHONEBOOK},
        {Step::Activate, "org.freedesktop.NetworkManager.PermissionDenied", "", 0,
         ERROR_AUTOMATIC_VPN_FAILED},
        {Step::Activate, "", "", EINVAL, ERROR_AUTOMATIC_VPN_FAILED},
    };
    for (const auto& row : rows) {
        // Names repeat between rows, so the message is added to tell them apart in a failure.
        SCOPED_TRACE(std::string(row.name) + " / " + row.message);
        EXPECT_EQ(ErrorForDBusError(row.step, row.name, row.message, row.errnoValue), row.code);
    }
}

TEST(NmErrors, EachCauseTellsTheUserWhatToDo) {
    const struct {
        Cause cause;
        // Picks the package to name when the plugin is missing. A service other than the two known
        // ones gets the general text, with no package in it.
        const char* service;
        const wchar_t* text;
    } rows[] = {
        {Cause::PluginMissing, kL2tpService, L"请安装 network-manager-l2tp"},
        {Cause::PluginMissing, kPptpService, L"请安装 network-manager-pptp"},
        {Cause::PluginMissing, "org.example.vpn", L"缺少 VPN 插件"},
        {Cause::NotRunning, "", L"NetworkManager 没有运行"},
        {Cause::NotAnswering, "", L"NetworkManager 没有响应"},
        {Cause::NoSystemBus, "", L"系统总线不可用"},
        {Cause::None, kL2tpService, L""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CauseText(row.cause, row.service), row.text) << row.service;
    }
    // The other connection by its name, where it is known.
    EXPECT_EQ(CauseText(Cause::OtherConnectionUp, kL2tpService, L"办公室"),
              L"另一个 L2TP VPN 连接“办公室”正在使用，同时只能有一个，请先断开它");
    // Without a name the quotation marks must go too, so that the sentence does not show an empty
    // pair.
    EXPECT_EQ(CauseText(Cause::OtherConnectionUp, kL2tpService),
              L"另一个 L2TP VPN 连接正在使用，同时只能有一个，请先断开它");
    // What a failed PPTP connect may have been, where the report cannot tell.
    const std::wstring pptp = CauseText(Cause::PptpConnectFailed, kPptpService);
    // Looks for the words alone, so the sentence may be reworded as long as it still names the
    // address, the encryption and GRE.
    for (const wchar_t* named : {L"地址", L"加密", L"GRE"}) {
        EXPECT_NE(pptp.find(named), std::wstring::npos) << named;
    }
}

// The parameters are the fields that the profile tests vary, while record size and entry type are
// the same for them all. Gateway and user name are not set here, because the tests pass them to
// BuildProfile in ProfileInput.
RasEntry Entry(std::uint32_t strategy, std::uint32_t options, std::uint32_t options2,
               std::uint32_t encryption) {
    RasEntry e;
    e.size = kRasEntryRecordSize;
    e.type = RASET_Vpn;
    e.vpnStrategy = strategy;
    e.options = options;
    e.options2 = options2;
    e.encryptionType = encryption;
    return e;
}

using Strings = std::map<std::string, std::string>;

TEST(NmProfiles, TheEntryRecordMapsOntoThePluginsKeys) {
    // Each option shows up at its own place: RASEO_RemoteDefaultGateway turns never-default off,
    // and RASEO_RequireEncryptedPw gives refuse-pap, which is seen by itself in the L2TP rows with
    // a key.
    const std::uint32_t both = RASEO_RemoteDefaultGateway | RASEO_RequireEncryptedPw;
    const struct {
        const char* what;
        // The encryption type is read together with the strategy. ET_Optional gives require-mppe
        // for PPTP but not for L2TP with a pre-shared key, and ET_RequireMax adds
        // require-mppe-128. Rows that require MPPE also refuse PAP, CHAP and EAP, even when the
        // options do not ask for an encrypted password.
        RasEntry entry;
        std::string password;
        // Becomes a secret just when the entry is L2TP and has RASEO2_UsePreSharedKey. The PPTP
        // row lacks the first and the plain L2TP row the second, so both are given "k" and must
        // drop it.
        std::string key;
        std::string service;
        // Compared as a whole map, so a surplus key fails the test as surely as a missing one.
        Strings data;
        Strings secrets;  // what the agent gives for the dial
        bool neverDefault;
    } rows[] = {
        {"PPTP as the dialer writes it: MPPE required, as the servers offer it, and with it an "
         "MS-CHAP login (the only one that gives MPPE keys)",
         Entry(VS_PptpOnly, both, 0, ET_Optional),
         "pw",
         "",
         kPptpService,
         {{"gateway", "gw"},
          {"user", "u"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"refuse-chap", "yes"},
          {"refuse-eap", "yes"},
          {"require-mppe", "yes"}},
         {{"password", "pw"}},
         false},
        {"L2TP with a pre-shared key",
         Entry(VS_L2tpOnly, both, RASEO2_UsePreSharedKey, ET_Optional),
         "pw",
         "k",
         kL2tpService,
         {{"gateway", "gw"},
          {"user", "u"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"ipsec-enabled", "yes"},
          {"ipsec-psk-flags", "1"}},
         {{"password", "pw"}, {"ipsec-psk", "k"}},
         false},
        {"L2TP between dials: the key only",
         Entry(VS_L2tpOnly, both, RASEO2_UsePreSharedKey, ET_Optional),
         "",
         "k",
         kL2tpService,
         {{"gateway", "gw"},
          {"user", "u"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"ipsec-enabled", "yes"},
          {"ipsec-psk-flags", "1"}},
         {{"ipsec-psk", "k"}},
         false},
        {"PPTP never carries a key",
         Entry(VS_PptpOnly, 0, RASEO2_UsePreSharedKey, ET_None),
         "",
         "k",
         kPptpService,
         {{"gateway", "gw"}, {"user", "u"}, {"password-flags", "1"}},
         {},
         true},
        {"plain L2TP",
         Entry(VS_L2tpOnly, RASEO_RemoteDefaultGateway, 0, ET_Require),
         "pw",
         "k",
         kL2tpService,
         {{"gateway", "gw"},
          {"user", "u"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"refuse-chap", "yes"},
          {"refuse-eap", "yes"},
          {"require-mppe", "yes"}},
         {{"password", "pw"}},
         false},
        {"strongest encryption",
         Entry(VS_PptpOnly, 0, 0, ET_RequireMax),
         "pw",
         "",
         kPptpService,
         {{"gateway", "gw"},
          {"user", "u"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"refuse-chap", "yes"},
          {"refuse-eap", "yes"},
          {"require-mppe", "yes"},
          {"require-mppe-128", "yes"}},
         {{"password", "pw"}},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProfileInput input;
        // These values are the same for all rows. The "gw" and "u" in the expected data, and the
        // identity checked at the end of the loop, come from here.
        input.entryName = "cdvpn";
        input.phoneBook = "/p/cd.pbk";
        input.uuid = "u-u-i-d";
        input.localUser = "alice";
        input.entry = row.entry;
        input.gateway = "gw";
        input.userName = "u";
        const Settings s = BuildProfile(input);
        const Setting& vpn = s.at("vpn");
        EXPECT_EQ(std::get<std::string>(vpn.at("service-type")), row.service);
        const auto& data = std::get<Strings>(vpn.at("data"));
        EXPECT_EQ(data, row.data);
        // The profile never holds a secret; the agent gives them.
        EXPECT_EQ(vpn.count("secrets"), 0u);
        // An empty password or key must leave its entry out, not give an empty secret: between
        // dials the L2TP row has no password, so ipsec-psk is all that remains.
        const Strings secrets = SecretsFor(row.entry, row.password, row.key);
        EXPECT_EQ(secrets, row.secrets);
        // Ties the two sides together: a key that BuildProfile writes must also be on the list for
        // that row's service, so a new key has to be added in both places.
        for (const auto& [key, value] : data) {
            EXPECT_TRUE(PluginKnowsDataKey(row.service, key)) << key;
        }
        for (const auto& [key, value] : secrets) {
            EXPECT_TRUE(PluginKnowsSecretKey(row.service, key)) << key;
        }
        // The reverse of RASEO_RemoteDefaultGateway: the two rows with options 0 expect true, the
        // others false.
        EXPECT_EQ(std::get<bool>(s.at("ipv4").at("never-default")), row.neverDefault);
        const Setting& connection = s.at("connection");
        EXPECT_EQ(std::get<std::string>(connection.at("id")), "cdvpn");
        EXPECT_EQ(std::get<std::string>(connection.at("type")), "vpn");
        EXPECT_EQ(std::get<std::string>(connection.at("uuid")), "u-u-i-d");
        EXPECT_EQ(std::get<bool>(connection.at("autoconnect")), false);
        // Restricts the profile to the local user. The ownership test below refuses a profile that
        // lacks this or names someone else as well.
        EXPECT_EQ(std::get<std::vector<std::string>>(connection.at("permissions")),
                  std::vector<std::string>{"user:alice"});
        // What BuildProfile writes must be recognised again from the same user, phone book and
        // entry. The UUID here did not come from ProfileUuid, and IsOwnProfile still accepts the
        // profile; OwnProfileMarks is the one tested for a mismatched UUID.
        EXPECT_TRUE(IsOwnProfile(s, "alice", "/p/cd.pbk", "cdvpn"));
    }
    // A strategy without a matching plugin gives no service at all, so a caller has to handle the
    // empty result.
    EXPECT_EQ(ServiceTypeFor(0), std::nullopt);
    EXPECT_EQ(ServiceTypeFor(2), std::nullopt);
    // The lists are kept per service: what L2TP knows must not pass for PPTP, and an unknown
    // service knows not even "gateway".
    EXPECT_FALSE(PluginKnowsDataKey(kPptpService, "ipsec-enabled"));
    EXPECT_FALSE(PluginKnowsSecretKey(kPptpService, "ipsec-psk"));
    EXPECT_FALSE(PluginKnowsDataKey("org.example.vpn", "gateway"));
}

TEST(NmProfiles, TheUuidIsStablePerUserBookAndEntry) {
    // The standard layout in lower case, with the version digit fixed at 8 and the variant digit
    // one of 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string base = ProfileUuid("alice", "/p/cd.pbk", "cdvpn");
    EXPECT_TRUE(std::regex_match(base, form)) << base;
    // A second call with the same parts must give the same UUID, so nothing random or time-based
    // may enter it.
    EXPECT_EQ(ProfileUuid("alice", "/p/cd.pbk", "cdvpn"), base);
    const std::set<std::string> others = {
        base,
        ProfileUuid("bob", "/p/cd.pbk", "cdvpn"),
        ProfileUuid("alice", "/q/cd.pbk", "cdvpn"),
        ProfileUuid("alice", "/p/cd.pbk", "cdvpn2"),
        // The parts are kept apart: moving a character from one to the next is another profile.
        ProfileUuid("alic", "e/p/cd.pbk", "cdvpn"),
    };
    // The set drops duplicates, so a size of 5 proves that all five differ. Without a boundary
    // between the parts, "alic" with "e/p/cd.pbk" would run together into the same text as base,
    // and the size would be 4.
    EXPECT_EQ(others.size(), 5u);
}

TEST(NmProfiles, OnlyProfilesWithAllOurMarksAreOurs) {
    ProfileInput input;
    input.entryName = "cdvpn";
    input.phoneBook = "/p/cd.pbk";
    input.localUser = "alice";
    // Must be the derived UUID here. OwnProfileMarks rejects a profile whose UUID does not fit its
    // marks, so with an invented one even the unchanged profile would not be found.
    input.uuid = ProfileUuid("alice", "/p/cd.pbk", "cdvpn");
    input.entry = Entry(VS_PptpOnly, 0, 0, ET_Optional);
    const Settings ours = BuildProfile(input);
    // Works on a copy of the accepted profile, so each row differs from it in one respect and a
    // refusal can be traced to that change.
    const auto changed = [&](const std::function<void(Settings&)>& change) {
        Settings s = ours;
        change(s);
        return s;
    };
    using Data = std::map<std::string, std::string>;
    const struct {
        const char* what;
        Settings settings;
        bool own;
    } rows[] = {
        {"ours", ours, true},
        {"as NetworkManager writes the permission back", changed([](Settings& s) {
             // The trailing colon must not count as a difference, or a profile would stop being
             // recognised once NetworkManager had stored it.
             s["connection"]["permissions"] = std::vector<std::string>{"user:alice:"};
         }),
         true},
        {"a user's profile of the same name", changed([](Settings& s) { s.erase("user"); }), false},
        {"other user.data", changed([](Settings& s) {
             // Replaces the whole map, so both marks are gone although the user setting is still
             // there.
             s["user"]["data"] = Data{{"a.b", "c"}};
         }),
         false},
        {"another entry", changed([](Settings& s) {
             // Both marks are present and readable, but the UUID was made for "cdvpn".
             // OwnProfileMarks must therefore find nothing here, not return marks that name
             // "other".
             s["user"]["data"] = Data{{kMarkEntry, "other"}, {kMarkPhoneBook, "/p/cd.pbk"}};
         }),
         false},
        {"another phone book", changed([](Settings& s) {
             s["user"]["data"] = Data{{kMarkEntry, "cdvpn"}, {kMarkPhoneBook, "/q"}};
         }),
         false},
        {"kept to another user", changed([](Settings& s) {
             s["connection"]["permissions"] = std::vector<std::string>{"user:bob"};
         }),
         false},
        {"open to everyone", changed([](Settings& s) { s["connection"].erase("permissions"); }),
         false},
        {"shared with another user too", changed([](Settings& s) {
             // Naming our user is not enough; a second user in the list makes the profile shared,
             // and so not ours.
             s["connection"]["permissions"] = std::vector<std::string>{"user:alice", "user:bob"};
         }),
         false},
        {"not a VPN", changed([](Settings& s) { s["connection"]["type"] = std::string("wifi"); }),
         false},
        {"marks of the wrong kind",
         changed([](Settings& s) { s["user"]["data"] = std::string("cdvpn"); }), false},
        {"nothing at all", Settings{}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Asks about a known phone book and entry, while OwnProfileMarks below is given the user
        // alone and must work out the other two. Both have to agree on every row.
        EXPECT_EQ(IsOwnProfile(row.settings, "alice", "/p/cd.pbk", "cdvpn"), row.own);
        // Found by its marks alone, as the agent and the clean-up after a crash find it.
        EXPECT_EQ(OwnProfileMarks(row.settings, "alice"),
                  row.own ? std::optional<ProfileMarks>(ProfileMarks{"/p/cd.pbk", "cdvpn"})
                          : std::nullopt);
    }
    // Our marks copied into a profile with a UUID of its own do not make it ours.
    Settings copied = ours;
    // Wrapped in std::string because the value is a variant that can also hold a bool, and a bare
    // literal is a pointer, which older variant rules convert to bool.
    copied["connection"]["uuid"] = std::string("0f0e0d0c-0b0a-4908-8706-050403020100");
    EXPECT_EQ(OwnProfileMarks(copied, "alice"), std::nullopt);
    EXPECT_EQ(OwnProfileMarks(ours, "bob"), std::nullopt);
}

TEST(NmInput, GatewaysAreHostNamesOrAddressesOnly) {
    // Labels may not begin or end with a hyphen, but an underscore may stand first, so "_-x"
    // passes. One trailing dot is allowed, two are not. Text with colons has to be a complete IPv6
    // address without brackets, so "1:2:3" fails. Spaces, line breaks, quotes and semicolons are
    // refused, and so is a leading hyphen, which a command line could take for an option.
    const struct {
        const char* gateway;
        bool valid;
    } rows[] = {
        {"vpn.example.net", true},
        {"203.0.113.36", true},
        {"a-b.c0", true},
        {"localhost", true},
        {"2001:db8::1", true},
        // As NetworkManager's plugins resolve them, and as the simulated service takes them.
        {"vpn_1.example.net", true},
        {"_vpn.example.net", true},
        {"vpn.example.net.", true},
        {"203.0.113.36.", true},
        {".", false},
        {"a..", false},
        {"_-x", true},
        {"", false},
        {"-oProxyCommand=x", false},
        {"host-", false},
        {"a..b", false},
        {".a", false},
        {"host name", false},
        {"host\nconn x", false},
        {"host\"", false},
        {"host;rm", false},
        {"host/24", false},
        {"[2001:db8::1]", false},
        {"2001:db8::1\n", false},
        {"1:2:3", false},
        {"\xe4\xbe\x8b.cn", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ValidGateway(row.gateway), row.valid) << row.gateway;
    }
    EXPECT_FALSE(ValidGateway(std::string(254, 'a')));
    // The longest label DNS allows is 63 characters, so 64 must fail and 63, on the next line,
    // must pass.
    EXPECT_FALSE(ValidGateway(std::string(64, 'a') + ".net"));
    EXPECT_TRUE(ValidGateway(std::string(63, 'a') + ".net"));
}

TEST(NmInput, NamesAndSecrets) {
    const struct {
        // A std::wstring, not a pointer, because one row has a null character inside: with its
        // length given as 3 it stays whole, where a pointer would end after the "a".
        std::wstring text;
        // The three checks differ in strictness. PlainText refuses control characters, including
        // tab and 0x7f; ValidUserName also refuses the double quote and the backslash; ValidSecret
        // lets all of these through and refuses just the null character and values that are not
        // Unicode characters. The empty string passes all three.
        bool plain;
        bool userName;
        bool secret;
    } rows[] = {
        {L"alice@VPN_0", true, true, true},
        {L"张三", true, true, true},
        {L"", true, true, true},
        {L"a b", true, true, true},
        {L"a\"b", true, false, true},
        {L"a\\b", true, false, true},
        {L"a\nb", false, false, true},
        {L"a\tb", false, false, true},
        {L"a\x7f", false, false, true},
        {std::wstring(L"a\0b", 3), false, false, false},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), false, false, false},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), false, false, false},
    };
    // The last two rows are a lone surrogate and a value past U+10FFFF, neither of which has a
    // valid UTF-8 form. The second needs a 32-bit wchar_t, as on Linux.
    for (const auto& row : rows) {
        EXPECT_EQ(PlainText(row.text), row.plain);
        EXPECT_EQ(ValidUserName(row.text), row.userName);
        EXPECT_EQ(ValidSecret(row.text), row.secret);
    }
    // Made of harmless letters, so it can fail for its length alone, one character over UNLEN.
    EXPECT_FALSE(ValidUserName(std::wstring(UNLEN + 1, L'a')));
}

}  // namespace
}  // namespace orvalen::platform::ras::nm
