#pragma once

// The NetworkManager side of the remote-access service as plain data and pure functions: the VPN
// profile an entry becomes, how a profile of ours is recognised, how NetworkManager's VPN states,
// state reasons and D-Bus errors turn into RAS states and error codes. Nothing here talks to
// D-Bus (nm_dbus.h moves these values in and out of messages), so all of it can be driven by
// tables and fed arbitrary input.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras::nm {

// ---- NetworkManager's numbers -----------------------------------------------------------------

inline constexpr char kBusName[] = "org.freedesktop.NetworkManager";
inline constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
inline constexpr char kManagerInterface[] = "org.freedesktop.NetworkManager";
inline constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
inline constexpr char kSettingsInterface[] = "org.freedesktop.NetworkManager.Settings";
inline constexpr char kConnectionInterface[] = "org.freedesktop.NetworkManager.Settings.Connection";
inline constexpr char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr char kVpnInterface[] = "org.freedesktop.NetworkManager.VPN.Connection";
inline constexpr char kPptpService[] = "org.freedesktop.NetworkManager.pptp";
inline constexpr char kL2tpService[] = "org.freedesktop.NetworkManager.l2tp";

// The secret agent a program registers so that NetworkManager asks it for secrets, rather than
// keeping them in the profile (where it writes them in clear text to /run, and keeps them through
// an Update2 that leaves them out).
inline constexpr char kAgentManagerPath[] = "/org/freedesktop/NetworkManager/AgentManager";
inline constexpr char kAgentManagerInterface[] = "org.freedesktop.NetworkManager.AgentManager";
inline constexpr char kSecretAgentPath[] = "/org/freedesktop/NetworkManager/SecretAgent";
inline constexpr char kSecretAgentInterface[] = "org.freedesktop.NetworkManager.SecretAgent";
// A profile the agent does not know: NetworkManager asks the next agent.
inline constexpr char kAgentNoSecrets[] = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
// A profile of ours without the secret: no other agent is asked (none could know it).
inline constexpr char kAgentUserCanceled[] =
    "org.freedesktop.NetworkManager.SecretAgent.UserCanceled";
inline constexpr char kAgentInvalidConnection[] =
    "org.freedesktop.NetworkManager.SecretAgent.InvalidConnection";

// GetSecrets flags. NetworkManager sets kSecretsUserRequested on every request made for a
// program's D-Bus call: Settings.Connection.GetSecrets (`nmcli --show-secrets`) and also the
// activation a program asked for, so that flag alone cannot tell the two apart. kSecretsRequestNew
// says the secrets given before were wrong; NetworkManager's VPN activations never set it.
inline constexpr std::uint32_t kSecretsAllowInteraction = 0x1;
inline constexpr std::uint32_t kSecretsRequestNew = 0x2;
inline constexpr std::uint32_t kSecretsUserRequested = 0x4;

// AddConnection2 / Update2 flags. Every write of ours carries kInMemory and never kToDisk.
inline constexpr std::uint32_t kFlagToDisk = 0x1;
inline constexpr std::uint32_t kFlagInMemory = 0x2;
inline constexpr std::uint32_t kFlagBlockAutoconnect = 0x20;
inline constexpr std::uint32_t kFlagNoReapply = 0x40;  // Update2 only

enum VpnState : std::uint32_t {
    kVpnUnknown = 0,
    kVpnPrepare = 1,
    kVpnNeedAuth = 2,
    kVpnConnect = 3,
    kVpnIpConfigGet = 4,
    kVpnActivated = 5,
    kVpnFailed = 6,
    kVpnDisconnected = 7,
};

enum ActiveState : std::uint32_t {
    kActiveUnknown = 0,
    kActiveActivating = 1,
    kActiveActivated = 2,
    kActiveDeactivating = 3,
    kActiveDeactivated = 4,
};

// ---- States and errors ------------------------------------------------------------------------

// The RAS states a VPN state stands for, in the order they are reported; empty for the states
// that carry none (unknown, failed, disconnected).
std::vector<RasConnState> RasStatesFor(std::uint32_t vpnState);

// The RAS error code for a VPN or active-connection state reason (NetworkManager numbers both
// alike).
std::uint32_t ErrorForStateReason(std::uint32_t reason);

// What was being done when a D-Bus call failed; it decides the code of errors that say nothing
// more specific.
enum class Step {
    Connect,   // reaching the bus or NetworkManager
    Lookup,    // finding or reading a profile
    Write,     // adding or updating a profile
    Activate,  // ActivateConnection
    Remove,    // deleting a profile or deactivating
    Query,     // reading the state of an active connection
};

// The RAS error code for a D-Bus error reply (name and message as NetworkManager or the bus sent
// them; either may be empty), or for a local failure errnoValue (> 0) of the call itself.
std::uint32_t ErrorForDBusError(Step step, std::string_view name, std::string_view message,
                                int errnoValue);

// True when an error means the bus or NetworkManager is not (or no longer) there. A call that
// timed out is not: only NetworkManager's name leaving the bus says it has gone.
bool IsServiceGone(std::string_view name, int errnoValue);

// True when an error means the call got no answer in time.
bool IsTimeout(std::string_view name, int errnoValue);

// True when an error means the object asked about does not exist (a profile or active
// connection that is gone).
bool IsNoSuchObject(std::string_view name);

// Why NetworkManager could not serve an operation, where the user can do something about it.
enum class Cause {
    None,
    NoSystemBus,    // no system bus, or one that does not answer
    NotRunning,     // NetworkManager is not on the bus
    NotAnswering,   // NetworkManager did not answer in time
    PluginMissing,  // the VPN plugin of the entry's type is not installed
    // Another VPN connection of the same kind is up, and the plugin serves one at a time.
    OtherConnectionUp,
    // A PPTP dial failed after the plugin began to connect, for a reason NetworkManager's report
    // does not tell apart (the likely ones are named).
    PptpConnectFailed,
};

// The Debian package of a plugin's service type ("network-manager-l2tp"); empty for others.
std::string_view PluginPackage(std::string_view serviceType);

// What the user is told to do about a cause, short; empty for Cause::None. detail: the name of
// the other connection (OtherConnectionUp), empty when not known.
std::wstring CauseText(Cause cause, std::string_view serviceType, std::wstring_view detail = {});

struct Report {
    RasConnState state;
    std::uint32_t error;  // 0, or the code that ends the dial

    bool operator==(const Report&) const = default;
};

// One dial's progress: turns VPN states and the active connection's fate, in whatever order and
// repetition they arrive, into the reports the notifier receives. Each RAS state is reported at
// most once and in the table's order; a state passed over is filled in; nothing follows the
// terminal report (RASCS_Connected or the one error).
class DialProgress {
  public:
    // A VPN state, from the VpnState property or a VpnStateChanged signal.
    std::vector<Report> OnVpnState(std::uint32_t state, std::uint32_t reason);
    // The active connection's state, from its StateChanged signal.
    std::vector<Report> OnActiveState(std::uint32_t state, std::uint32_t reason);
    // The active connection is gone from NetworkManager, or NetworkManager itself is.
    std::vector<Report> OnVanished(std::uint32_t error);

    bool Ended() const { return ended_; }
    // NetworkManager asks the agents for an activation's secrets while its VPN state is
    // PREPARE or NEED_AUTH, and hands them to the plugin before CONNECT: no request of its own
    // comes later.
    bool AwaitsSecrets() const { return !ended_ && step_ < static_cast<int>(kVpnConnect); }
    // The plugin took the secrets and started connecting to the server.
    bool ReachedConnect() const { return step_ >= static_cast<int>(kVpnConnect); }
    bool Connected() const { return connected_; }
    bool Failed() const { return ended_ && !connected_; }
    // The last state reported (RASCS_OpenPort before any).
    RasConnState LastState() const { return last_; }

  private:
    std::vector<Report> Fail(std::uint32_t error);

    int step_ = 0;  // the furthest VPN state reached, kVpnPrepare..kVpnActivated
    bool ended_ = false;
    bool connected_ = false;
    RasConnState last_ = RASCS_OpenPort;
    std::vector<RasConnState> reported_;
};

// ---- Profiles ---------------------------------------------------------------------------------

// A setting value of the kinds a VPN profile uses.
using Value = std::variant<std::string, bool, std::uint32_t, std::int64_t, std::vector<std::string>,
                           std::map<std::string, std::string>>;
using Setting = std::map<std::string, Value>;
using Settings = std::map<std::string, Setting>;  // setting name -> key -> value

// The user.data keys that mark a profile as made by this program for an entry.
inline constexpr char kMarkEntry[] = "org.orvalen.dialer.entry";
inline constexpr char kMarkPhoneBook[] = "org.orvalen.dialer.phonebook";

// Everything a profile is built from, in UTF-8.
struct ProfileInput {
    std::string entryName;
    std::string phoneBook;
    std::string uuid;
    std::string localUser;  // the user the profile is kept to
    RasEntry entry;
    std::string gateway;
    std::string userName;  // empty: no user key
};

// Whether one process of the plugin serves all its links, one at a time (its .name file has no
// supports-multiple-connections): the l2tp plugin. The pptp plugin runs a process per link.
bool PluginServesOneLink(std::string_view serviceType);

// The plugin's service type for a VPN strategy; nothing for a strategy no plugin serves.
std::optional<std::string> ServiceTypeFor(std::uint32_t vpnStrategy);

// The profile for an entry. It holds no secret: its secrets are marked as the agent's, which
// gives them to NetworkManager when a dial needs them (SecretsFor). input.entry.vpnStrategy must
// be one ServiceTypeFor knows.
Settings BuildProfile(const ProfileInput& input);

// The vpn secrets the agent gives NetworkManager for an entry: the dial's password (empty while
// no dial runs) and, for L2TP with a pre-shared key, the stored key. Empty texts are left out.
std::map<std::string, std::string> SecretsFor(const RasEntry& entry, const std::string& password,
                                              const std::string& preSharedKey);

// The keys a plugin takes in vpn.data and vpn.secrets; any other key makes it refuse the profile.
bool PluginKnowsDataKey(std::string_view serviceType, std::string_view key);
bool PluginKnowsSecretKey(std::string_view serviceType, std::string_view key);

// The UUID a profile of ours for this user, phone book and entry has: the same in every run, so
// that a profile a crashed run left behind is found again.
std::string ProfileUuid(std::string_view localUser, std::string_view phoneBook,
                        std::string_view entryName);

// True when settings (as GetSettings returns them) are a profile this program made for that
// entry of that phone book, kept to that user. A user's own profile of the same name is not.
bool IsOwnProfile(const Settings& settings, std::string_view localUser, std::string_view phoneBook,
                  std::string_view entryName);

// What the marks of one of this program's profiles name.
struct ProfileMarks {
    std::string phoneBook;
    std::string entryName;

    bool operator==(const ProfileMarks&) const = default;
};

// The marks of settings (as GetSettings returns them, or as NetworkManager sends them to an
// agent) that are a profile this program made for localUser: the marks, the permission and the
// UUID they give all agree. Nothing for anything else, a user's profile of the same name included.
std::optional<ProfileMarks> OwnProfileMarks(const Settings& settings, std::string_view localUser);

// ---- Outside input ----------------------------------------------------------------------------

// A server address the plugins may take: a host name (letters, digits, '_', inner '-', labels
// joined by '.', a trailing '.' allowed) or an IPv4 or IPv6 address. It ends up in command lines
// and in the IPsec configuration, so nothing else is let through.
bool ValidGateway(std::string_view gateway);

// A text without control characters (names the plugins write into their configuration).
bool PlainText(std::wstring_view text);

// A user name the plugins can take: plain text without quotes or backslashes.
bool ValidUserName(std::wstring_view name);

// A password or key that travels unchanged: Unicode text without NUL.
bool ValidSecret(std::wstring_view secret);

}  // namespace orvalen::platform::ras::nm
