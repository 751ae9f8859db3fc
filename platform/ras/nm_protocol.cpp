#include "platform/ras/nm_protocol.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace orvalen::platform::ras::nm {

namespace {

// ---- The state table --------------------------------------------------------------------------
//
//  NetworkManager VPN state   RAS reports (in this order)
//  -----------------------    ---------------------------------------------------------------
//  1 PREPARE                  RASCS_OpenPort, RASCS_PortOpened     (read from the VpnState
//                                                                   property: never signalled)
//  2 NEED_AUTH                RASCS_Authenticate
//  3 CONNECT                  RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected
//  4 IP_CONFIG_GET            RASCS_Authenticated, RASCS_Projected
//  5 ACTIVATED                RASCS_Connected                       (terminal; then silence)
//  6 FAILED                   one error report, code from the reason (terminal)
//  7 DISCONNECTED             before ACTIVATED: one error report, code from the reason
//                             (terminal); after it: nothing
//  0 UNKNOWN                  nothing
//
//  Active connection StateChanged DEACTIVATING or DEACTIVATED before the dial ended counts as
//  FAILED with its reason: while NetworkManager deactivates a VPN it reports VPN state ACTIVATED
//  (its VPN states have no DEACTIVATING), which must not pass for a link that came up. An active
//  connection (or NetworkManager) that vanishes ends the dial with an error.
//  A state that is skipped, or arrives late, is filled in or dropped so that the reports keep
//  this order and each is made at most once.

struct StateRow {
    std::uint32_t vpnState;
    std::vector<RasConnState> rasStates;
};

const std::vector<StateRow>& StateTable() {
    static const std::vector<StateRow> table = {
        {kVpnPrepare, {RASCS_OpenPort, RASCS_PortOpened}},
        {kVpnNeedAuth, {RASCS_Authenticate}},
        {kVpnConnect, {RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected}},
        {kVpnIpConfigGet, {RASCS_Authenticated, RASCS_Projected}},
        {kVpnActivated, {RASCS_Connected}},
    };
    return table;
}

// ---- The reason table -------------------------------------------------------------------------

struct ReasonRow {
    std::uint32_t reason;
    std::uint32_t error;
};

constexpr ReasonRow kReasons[] = {
    {0, ERROR_AUTOMATIC_VPN_FAILED},          // unknown (pppd could not start, among others)
    {1, ERROR_AUTOMATIC_VPN_FAILED},          // none
    {2, ERROR_USER_DISCONNECTION},            // user-disconnected
    {3, ERROR_NO_CONNECTION},                 // device-disconnected: the base link went
    {4, ERROR_AUTOMATIC_VPN_FAILED},          // service-stopped
    {5, ERROR_PPP_NO_PROTOCOLS_CONFIGURED},   // ip-config-invalid
    {6, ERROR_NO_ANSWER},                     // connect-timeout
    {7, ERROR_PPP_TIMEOUT},                   // service-start-timeout
    {8, ERROR_AUTOMATIC_VPN_FAILED},          // service-start-failed
    {9, ERROR_INTERACTIVE_MODE},              // no-secrets
    {10, ERROR_AUTHENTICATION_FAILURE},       // login-failed
    {11, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},  // connection-removed
    {12, ERROR_NO_CONNECTION},                // dependency-failed
    {13, ERROR_NO_CONNECTION},                // device-realize-failed
    {14, ERROR_NO_CONNECTION},                // device-removed
};

// ---- The plugins' keys ------------------------------------------------------------------------

constexpr std::string_view kPptpDataKeys[] = {
    "gateway",
    "user",
    "domain",
    "refuse-eap",
    "refuse-pap",
    "refuse-chap",
    "refuse-mschap",
    "refuse-mschapv2",
    "require-mppe",
    "require-mppe-40",
    "require-mppe-128",
    "mppe-stateful",
    "nobsdcomp",
    "nodeflate",
    "no-vj-comp",
    "lcp-echo-failure",
    "lcp-echo-interval",
    "unit",
    "password-flags",
};

constexpr std::string_view kL2tpDataKeys[] = {
    "gateway",
    "user",
    "domain",
    "password-flags",
    "ipsec-enabled",
    "ipsec-psk-flags",
    "ipsec-remote-id",
    "ipsec-gateway-id",
    "ipsec-ike",
    "ipsec-esp",
    "ipsec-ikelifetime",
    "ipsec-salifetime",
    "ipsec-forceencaps",
    "ipsec-ipcomp",
    "ipsec-ikev2",
    "ipsec-pfs",
    "user-auth-type",
    "mtu",
    "mru",
    "refuse-eap",
    "refuse-pap",
    "refuse-chap",
    "refuse-mschap",
    "refuse-mschapv2",
    "require-mppe",
    "require-mppe-40",
    "require-mppe-128",
    "mppe-stateful",
    "nobsdcomp",
    "nodeflate",
    "no-vj-comp",
    "nopcomp",
    "noaccomp",
    "noccp",
    "lcp-echo-failure",
    "lcp-echo-interval",
    "multilink",
    "ephemeral-port",
};

// The secret flag that leaves a secret to the agent of the profile's user.
constexpr char kSecretFlagAgentOwned[] = "1";

constexpr std::string_view kPptpSecretKeys[] = {"password"};
constexpr std::string_view kL2tpSecretKeys[] = {"password", "ipsec-psk"};

template <std::size_t N>
bool Contains(const std::string_view (&keys)[N], std::string_view key) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// D-Bus error names that mean the bus or NetworkManager is not there.
constexpr std::string_view kGoneNames[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.Disconnected",   "org.freedesktop.DBus.Error.NoServer",
    "org.freedesktop.DBus.Error.NoNetwork",      "org.freedesktop.DBus.Error.FileNotFound",
    "org.freedesktop.DBus.Error.LimitsExceeded",
};

constexpr int kGoneErrnos[] = {ENOENT,    ECONNREFUSED, ECONNRESET,   ENOTCONN,  EPIPE,  ESHUTDOWN,
                               EHOSTDOWN, ENXIO,        ECONNABORTED, ENOMEDIUM, EACCES, EPERM};

// A call that got no answer in time: the daemon is busy (or stopped), not gone.
constexpr std::string_view kTimeoutNames[] = {
    "org.freedesktop.DBus.Error.NoReply",
    "org.freedesktop.DBus.Error.Timeout",
    "org.freedesktop.DBus.Error.TimedOut",
};

// What NetworkManager says when a VPN has no base connection to ride on.
constexpr std::string_view kNoSourceConnection = "Could not find source connection";

// What NetworkManager says when a plugin that serves one connection at a time has one up.
constexpr std::string_view kSingleConnection = "only supports a single active connection";

constexpr std::string_view kNoObjectNames[] = {
    "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.UnknownMethod",
    "org.freedesktop.DBus.Error.UnknownInterface",
    "org.freedesktop.DBus.Error.UnknownProperty",
    "org.freedesktop.NetworkManager.Settings.InvalidConnection",
    "org.freedesktop.NetworkManager.UnknownConnection",
    "org.freedesktop.NetworkManager.ConnectionNotActive",
};

constexpr std::string_view kDeniedNames[] = {
    "org.freedesktop.DBus.Error.AccessDenied",
    "org.freedesktop.NetworkManager.PermissionDenied",
    "org.freedesktop.NetworkManager.Settings.PermissionDenied",
};

const std::string* StringAt(const Settings& settings, const char* setting, const char* key) {
    const auto s = settings.find(setting);
    if (s == settings.end()) {
        return nullptr;
    }
    const auto v = s->second.find(key);
    return v == s->second.end() ? nullptr : std::get_if<std::string>(&v->second);
}

}  // namespace

// ---- States and errors ------------------------------------------------------------------------

std::vector<RasConnState> RasStatesFor(std::uint32_t vpnState) {
    for (const StateRow& row : StateTable()) {
        if (row.vpnState == vpnState) {
            return row.rasStates;
        }
    }
    return {};
}

std::uint32_t ErrorForStateReason(std::uint32_t reason) {
    for (const ReasonRow& row : kReasons) {
        if (row.reason == reason) {
            return row.error;
        }
    }
    return ERROR_AUTOMATIC_VPN_FAILED;
}

bool IsServiceGone(std::string_view name, int errnoValue) {
    if (!name.empty()) {
        return std::find(std::begin(kGoneNames), std::end(kGoneNames), name) !=
               std::end(kGoneNames);
    }
    return std::find(std::begin(kGoneErrnos), std::end(kGoneErrnos), errnoValue) !=
           std::end(kGoneErrnos);
}

bool IsTimeout(std::string_view name, int errnoValue) {
    if (!name.empty()) {
        return std::find(std::begin(kTimeoutNames), std::end(kTimeoutNames), name) !=
               std::end(kTimeoutNames);
    }
    return errnoValue == ETIMEDOUT;
}

bool IsNoSuchObject(std::string_view name) {
    return std::find(std::begin(kNoObjectNames), std::end(kNoObjectNames), name) !=
           std::end(kNoObjectNames);
}

std::uint32_t ErrorForDBusError(Step step, std::string_view name, std::string_view message,
                                int errnoValue) {
    if (IsServiceGone(name, errnoValue) || IsTimeout(name, errnoValue) || step == Step::Connect) {
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    }
    // A VPN rides on a base connection: without one up, NetworkManager refuses the activation
    // ("Could not find source connection."), under a name that otherwise means a missing profile.
    if (message.find(kNoSourceConnection) != std::string_view::npos) {
        return ERROR_NO_CONNECTION;
    }
    // ("The 'l2tp' plugin only supports a single active connection.")
    if (step == Step::Activate && message.find(kSingleConnection) != std::string_view::npos) {
        return ERROR_PORT_NOT_AVAILABLE;
    }
    // NetworkManager refuses to activate a profile whose VPN plugin is not installed ("The VPN
    // service '...' was not installed.").
    if (name == "org.freedesktop.NetworkManager.MissingPlugin" ||
        (name == "org.freedesktop.NetworkManager.ConnectionNotAvailable" &&
         message.find("not installed") != std::string_view::npos) ||
        StartsWith(name, "org.freedesktop.NetworkManager.VPNManager.ServiceInvalid")) {
        return ERROR_DEVICETYPE_DOES_NOT_EXIST;
    }
    if (IsNoSuchObject(name)) {
        return step == Step::Query ? ERROR_INVALID_HANDLE : ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    const bool denied =
        std::find(std::begin(kDeniedNames), std::end(kDeniedNames), name) != std::end(kDeniedNames);
    switch (step) {
        case Step::Lookup:
            return denied ? ERROR_CANNOT_OPEN_PHONEBOOK : ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        case Step::Write:
        case Step::Remove:
            return ERROR_CANNOT_WRITE_PHONEBOOK;
        case Step::Query:
            return ERROR_INVALID_HANDLE;
        case Step::Activate:
        case Step::Connect:
            break;
    }
    return ERROR_AUTOMATIC_VPN_FAILED;
}

std::string_view PluginPackage(std::string_view serviceType) {
    if (serviceType == kPptpService) {
        return "network-manager-pptp";
    }
    if (serviceType == kL2tpService) {
        return "network-manager-l2tp";
    }
    return {};
}

std::wstring CauseText(Cause cause, std::string_view serviceType, std::wstring_view detail) {
    switch (cause) {
        case Cause::NoSystemBus:
            return L"系统总线不可用";
        case Cause::NotRunning:
            return L"NetworkManager 没有运行";
        case Cause::NotAnswering:
            return L"NetworkManager 没有响应";
        case Cause::PluginMissing: {
            const std::string_view package = PluginPackage(serviceType);
            return package.empty() ? std::wstring(L"缺少 VPN 插件")
                                   : L"请安装 " + std::wstring(package.begin(), package.end());
        }
        case Cause::OtherConnectionUp: {
            const std::wstring kind = serviceType == kL2tpService   ? L"L2TP "
                                      : serviceType == kPptpService ? L"PPTP "
                                                                    : L"";
            const std::wstring name =
                detail.empty() ? std::wstring() : L"“" + std::wstring(detail) + L"”";
            return L"另一个 " + kind + L"VPN 连接" + name + L"正在使用，同时只能有一个，请先断开它";
        }
        case Cause::PptpConnectFailed:
            return L"可能的原因：服务器地址错误或不可达，服务器不提供加密（MPPE），或网络阻断了 "
                   L"PPTP（GRE）";
        case Cause::None:
            break;
    }
    return {};
}

std::vector<Report> DialProgress::OnVpnState(std::uint32_t state, std::uint32_t reason) {
    if (ended_) {
        return {};
    }
    if (state == kVpnFailed || state == kVpnDisconnected) {
        return Fail(ErrorForStateReason(reason));
    }
    if (state < kVpnPrepare || state > kVpnActivated || static_cast<int>(state) <= step_) {
        return {};
    }
    std::vector<Report> reports;
    for (int s = std::max(step_ + 1, static_cast<int>(kVpnPrepare)); s <= static_cast<int>(state);
         ++s) {
        for (const RasConnState ras : RasStatesFor(static_cast<std::uint32_t>(s))) {
            if (std::find(reported_.begin(), reported_.end(), ras) == reported_.end()) {
                reported_.push_back(ras);
                reports.push_back({ras, 0});
                last_ = ras;
            }
        }
    }
    step_ = static_cast<int>(state);
    if (state == kVpnActivated) {
        ended_ = true;
        connected_ = true;
    }
    return reports;
}

std::vector<Report> DialProgress::OnActiveState(std::uint32_t state, std::uint32_t reason) {
    if (state == kActiveDeactivating || state == kActiveDeactivated) {
        return Fail(ErrorForStateReason(reason));
    }
    return {};
}

std::vector<Report> DialProgress::OnVanished(std::uint32_t error) {
    return Fail(error);
}

std::vector<Report> DialProgress::Fail(std::uint32_t error) {
    if (ended_) {
        return {};
    }
    ended_ = true;
    return {{last_, error}};
}

// ---- Profiles ---------------------------------------------------------------------------------

std::optional<std::string> ServiceTypeFor(std::uint32_t vpnStrategy) {
    switch (vpnStrategy) {
        case VS_PptpOnly:
            return std::string(kPptpService);
        case VS_L2tpOnly:
            return std::string(kL2tpService);
        default:
            return std::nullopt;
    }
}

bool PluginServesOneLink(std::string_view serviceType) {
    return serviceType == kL2tpService;
}

bool PluginKnowsDataKey(std::string_view serviceType, std::string_view key) {
    if (serviceType == kPptpService) {
        return Contains(kPptpDataKeys, key);
    }
    if (serviceType == kL2tpService) {
        return Contains(kL2tpDataKeys, key);
    }
    return false;
}

bool PluginKnowsSecretKey(std::string_view serviceType, std::string_view key) {
    if (serviceType == kPptpService) {
        return Contains(kPptpSecretKeys, key);
    }
    if (serviceType == kL2tpService) {
        return Contains(kL2tpSecretKeys, key);
    }
    return false;
}

Settings BuildProfile(const ProfileInput& input) {
    const RasEntry& entry = input.entry;
    const std::string service = ServiceTypeFor(entry.vpnStrategy).value_or(kPptpService);
    const bool l2tp = service == kL2tpService;

    std::map<std::string, std::string> data;
    data["gateway"] = input.gateway;
    if (!input.userName.empty()) {
        data["user"] = input.userName;
    }
    // 1: agent-owned. NetworkManager asks this program's agent for the secret at each dial and
    // keeps it nowhere; a secret held in the profile would be written to /run in clear text.
    data["password-flags"] = kSecretFlagAgentOwned;
    if ((entry.options & RASEO_RequireEncryptedPw) != 0) {
        data["refuse-pap"] = "yes";
    }
    // PPTP's optional encryption means MPPE whenever the server offers it, as the servers do.
    // The pptp plugin has no such mode: without require-mppe its pppd refuses the server's MPPE
    // request, which fails against a server that requires it and leaves the link in clear text
    // against one that does not. So PPTP requires it, and a server without MPPE fails the dial.
    // L2TP's optional encryption is IPsec's, and its PPP layer stays as the server sets it.
    const bool pptpOptional = !l2tp && entry.encryptionType == ET_Optional;
    if (entry.encryptionType == ET_Require || entry.encryptionType == ET_RequireMax ||
        pptpOptional) {
        data["require-mppe"] = "yes";
    }
    if (entry.encryptionType == ET_RequireMax) {
        data["require-mppe-128"] = "yes";
    }
    // Only an MS-CHAP login gives MPPE its keys: pppd ends a link that requires MPPE after any
    // other login, so a server that offers CHAP-MD5 (or PAP, or EAP) first must be refused it
    // and asked for MS-CHAP. The pptp plugin's own editor writes the same whenever MPPE is on.
    if (data.count("require-mppe") != 0) {
        for (const char* key : {"refuse-pap", "refuse-chap", "refuse-eap"}) {
            data[key] = "yes";
        }
    }
    if (l2tp && (entry.options2 & RASEO2_UsePreSharedKey) != 0) {
        data["ipsec-enabled"] = "yes";
        data["ipsec-psk-flags"] = kSecretFlagAgentOwned;
    }

    Settings settings;
    settings["connection"] = Setting{
        {"id", input.entryName},
        {"type", std::string("vpn")},
        {"uuid", input.uuid},
        {"autoconnect", false},
        {"permissions", std::vector<std::string>{"user:" + input.localUser}},
    };
    settings["vpn"] = Setting{{"service-type", service}, {"data", data}};
    settings["ipv4"] = Setting{
        {"method", std::string("auto")},
        // All traffic goes through the link when the entry asks for the remote default gateway.
        {"never-default", (entry.options & RASEO_RemoteDefaultGateway) == 0},
    };
    if (entry.ipv4InterfaceMetric != 0) {
        // Of two links up at once, the lower metric carries the traffic.
        settings["ipv4"]["route-metric"] = static_cast<std::int64_t>(entry.ipv4InterfaceMetric);
    }
    settings["user"] = Setting{
        {"data", std::map<std::string, std::string>{{kMarkEntry, input.entryName},
                                                    {kMarkPhoneBook, input.phoneBook}}},
    };
    return settings;
}

std::map<std::string, std::string> SecretsFor(const RasEntry& entry, const std::string& password,
                                              const std::string& preSharedKey) {
    std::map<std::string, std::string> secrets;
    if (!password.empty()) {
        secrets["password"] = password;
    }
    if (entry.vpnStrategy == VS_L2tpOnly && (entry.options2 & RASEO2_UsePreSharedKey) != 0 &&
        !preSharedKey.empty()) {
        secrets["ipsec-psk"] = preSharedKey;
    }
    return secrets;
}

std::string ProfileUuid(std::string_view localUser, std::string_view phoneBook,
                        std::string_view entryName) {
    std::string material = "orvalen-dialer-profile";
    for (const std::string_view part : {localUser, phoneBook, entryName}) {
        material.push_back('\0');
        material.append(part);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(material.data(), material.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // A name-based UUID: version 8 (made by its own rule), RFC 4122 variant.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string uuid;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            uuid.push_back('-');
        }
        uuid.push_back(kHex[digest[i] >> 4]);
        uuid.push_back(kHex[digest[i] & 0x0F]);
    }
    return uuid;
}

bool IsOwnProfile(const Settings& settings, std::string_view localUser, std::string_view phoneBook,
                  std::string_view entryName) {
    const std::string* type = StringAt(settings, "connection", "type");
    if (type == nullptr || *type != "vpn") {
        return false;
    }
    const auto user = settings.find("user");
    if (user == settings.end()) {
        return false;
    }
    const auto dataValue = user->second.find("data");
    if (dataValue == user->second.end()) {
        return false;
    }
    const auto* data = std::get_if<std::map<std::string, std::string>>(&dataValue->second);
    if (data == nullptr) {
        return false;
    }
    const auto entry = data->find(kMarkEntry);
    const auto book = data->find(kMarkPhoneBook);
    if (entry == data->end() || entry->second != entryName || book == data->end() ||
        book->second != phoneBook) {
        return false;
    }
    // Kept to this user: NetworkManager writes a permission back as "user:NAME:".
    const auto connection = settings.find("connection");
    const auto permissionsValue = connection->second.find("permissions");
    if (permissionsValue == connection->second.end()) {
        return false;
    }
    const auto* permissions = std::get_if<std::vector<std::string>>(&permissionsValue->second);
    if (permissions == nullptr || permissions->empty()) {
        return false;
    }
    const std::string plain = "user:" + std::string(localUser);
    return std::all_of(permissions->begin(), permissions->end(),
                       [&](const std::string& p) { return p == plain || p == plain + ":"; });
}

std::optional<ProfileMarks> OwnProfileMarks(const Settings& settings, std::string_view localUser) {
    const auto user = settings.find("user");
    if (user == settings.end()) {
        return std::nullopt;
    }
    const auto dataValue = user->second.find("data");
    if (dataValue == user->second.end()) {
        return std::nullopt;
    }
    const auto* data = std::get_if<std::map<std::string, std::string>>(&dataValue->second);
    const std::string* uuid = StringAt(settings, "connection", "uuid");
    if (data == nullptr || uuid == nullptr) {
        return std::nullopt;
    }
    const auto entry = data->find(kMarkEntry);
    const auto book = data->find(kMarkPhoneBook);
    if (entry == data->end() || book == data->end()) {
        return std::nullopt;
    }
    ProfileMarks marks{book->second, entry->second};
    if (*uuid != ProfileUuid(localUser, marks.phoneBook, marks.entryName) ||
        !IsOwnProfile(settings, localUser, marks.phoneBook, marks.entryName)) {
        return std::nullopt;
    }
    return marks;
}

// ---- Outside input ----------------------------------------------------------------------------

bool ValidGateway(std::string_view gateway) {
    if (gateway.empty() || gateway.size() > 253) {
        return false;
    }
    if (gateway.find(':') != std::string_view::npos) {
        const std::string text(gateway);
        unsigned char address[16];
        return inet_pton(AF_INET6, text.c_str(), address) == 1;
    }
    // Host names and dotted IPv4 addresses: labels of letters, digits, underscores and inner
    // hyphens, as the plugins' name lookup takes them (underscores included), and the root's
    // trailing dot of a fully qualified name.
    std::string_view name = gateway;
    if (name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            dot = name.size();
        }
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) {
                return false;
            }
        }
        start = dot + 1;
    }
    return true;
}

bool PlainText(std::wstring_view text) {
    return std::none_of(text.begin(), text.end(), [](wchar_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000) ||
               c > 0x10FFFF;
    });
}

bool ValidUserName(std::wstring_view name) {
    return name.size() <= UNLEN && PlainText(name) &&
           name.find_first_of(L"\"\\") == std::wstring_view::npos;
}

bool ValidSecret(std::wstring_view secret) {
    return std::none_of(secret.begin(), secret.end(), [](wchar_t c) {
        return c == 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF;
    });
}

}  // namespace orvalen::platform::ras::nm
