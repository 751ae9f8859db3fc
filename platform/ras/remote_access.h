#pragma once

// The remote-access service: the system facility that keeps dial-up and VPN entries in a private
// phone book, dials them asynchronously, hangs them up and reports on the links it made. Its
// contract, whichever backend serves it:
//
//  - An entry lives in a private store named by the caller's phone-book path, under the entry's
//    name; writing an entry of the same name replaces it. Credentials are stored for an entry
//    apart from it; a password given to Dial is used for that dial only and never stored.
//  - Dial returns at once. Its progress arrives through the notifier, on a thread of the service
//    (never the caller's): a run of states ending in RASCS_Connected, or one report with an error
//    code. After RASCS_Connected the notifier falls silent; a link that drops later is seen only
//    by GetConnectionStatistics / GetConnectState failing.
//  - HangUp ends a dial in progress or a link; no report follows it. The link may take a moment
//    to go: GetConnectState answers ERROR_INVALID_HANDLE once it is gone, and with it whatever
//    carried it (a VPN plugin that still stops), so that the next dial cannot meet it.
//  - Every operation answers 0 or an error code in the service's numbering (below); none throws.
//  - All operations are safe from any thread. A notifier must not call back into the service.
//
// The backends: a simulated service for the demo and the tests (simulated_ras.h) and
// NetworkManager's VPN plugins over D-Bus (networkmanager_ras.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvalen::platform::ras {

// ---- Connection states, as the dial reports them --------------------------------------------

enum RasConnState : std::uint32_t {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticate = 5,
    RASCS_AuthNotify = 6,
    RASCS_AuthRetry = 7,
    RASCS_AuthCallback = 8,
    RASCS_AuthChangePassword = 9,
    RASCS_AuthProject = 10,
    RASCS_AuthLinkSpeed = 11,
    RASCS_AuthAck = 12,
    RASCS_ReAuthenticate = 13,
    RASCS_Authenticated = 14,
    RASCS_PrepareForCallback = 15,
    RASCS_WaitForModemReset = 16,
    RASCS_WaitForCallback = 17,
    RASCS_Projected = 18,
    RASCS_StartAuthentication = 19,
    RASCS_CallbackComplete = 20,
    RASCS_LogonNetwork = 21,
    RASCS_SubEntryConnected = 22,
    RASCS_SubEntryDisconnected = 23,
    RASCS_ApplySettings = 24,
    RASCS_Interactive = 0x1000,
    RASCS_RetryAuthentication = 0x1001,
    RASCS_CallbackSetByCaller = 0x1002,
    RASCS_PasswordExpired = 0x1003,
    RASCS_InvokeEapUI = 0x1004,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

// ---- Error codes ----------------------------------------------------------------------------

inline constexpr std::uint32_t kRasSuccess = 0;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;  // no such connection
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BUFFER_TOO_SMALL = 603;
inline constexpr std::uint32_t ERROR_CANNOT_OPEN_PHONEBOOK = 621;
inline constexpr std::uint32_t ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr std::uint32_t ERROR_CANNOT_WRITE_PHONEBOOK = 624;
inline constexpr std::uint32_t ERROR_PORT_DISCONNECTED = 628;   // the remote end cut the link
inline constexpr std::uint32_t ERROR_PORT_NOT_AVAILABLE = 633;  // another connection holds it
inline constexpr std::uint32_t ERROR_USER_DISCONNECTION = 631;  // hung up on this side
inline constexpr std::uint32_t ERROR_INVALID_SIZE = 632;
inline constexpr std::uint32_t ERROR_FROM_DEVICE = 651;
inline constexpr std::uint32_t ERROR_DEVICETYPE_DOES_NOT_EXIST = 657;  // no such VPN type here
inline constexpr std::uint32_t ERROR_NO_CONNECTION = 668;              // no network under the link
inline constexpr std::uint32_t ERROR_NO_ANSWER = 678;                  // the server did not answer
inline constexpr std::uint32_t ERROR_AUTHENTICATION_FAILURE = 691;
inline constexpr std::uint32_t ERROR_INTERACTIVE_MODE = 703;          // credentials missing
inline constexpr std::uint32_t ERROR_RASMAN_CANNOT_INITIALIZE = 711;  // the service is not there
inline constexpr std::uint32_t ERROR_PPP_TIMEOUT = 718;
inline constexpr std::uint32_t ERROR_PPP_NO_PROTOCOLS_CONFIGURED = 720;
inline constexpr std::uint32_t ERROR_DIAL_ALREADY_IN_PROGRESS = 756;
inline constexpr std::uint32_t ERROR_AUTOMATIC_VPN_FAILED = 800;  // any other VPN failure

// ---- Entry record ---------------------------------------------------------------------------

inline constexpr std::uint32_t RASET_Vpn = 2;
inline constexpr std::uint32_t RASEO_RemoteDefaultGateway = 0x00000010;
inline constexpr std::uint32_t RASEO_RequireEncryptedPw = 0x00000400;
inline constexpr std::uint32_t RASEO2_UsePreSharedKey = 0x00000010;
inline constexpr std::uint32_t VS_PptpOnly = 1;
inline constexpr std::uint32_t VS_L2tpOnly = 3;
inline constexpr std::uint32_t RASNP_Ip = 0x00000004;
inline constexpr std::uint32_t ET_None = 0;
inline constexpr std::uint32_t ET_Require = 1;
inline constexpr std::uint32_t ET_RequireMax = 2;
inline constexpr std::uint32_t ET_Optional = 3;
inline constexpr wchar_t RASDT_Vpn[] = L"vpn";

// Longest texts the records take, in characters.
inline constexpr std::size_t RAS_MaxPhoneNumber = 128;
inline constexpr std::size_t UNLEN = 256;
inline constexpr std::size_t PWLEN = 256;

// The size a record of this form has; services report it for their entry record.
inline constexpr std::uint32_t kRasEntryRecordSize = 9136;

// An entry as it is written into the phone book. Fields not set are zero or empty.
struct RasEntry {
    std::uint32_t size = 0;  // the size the service reported for its entry record
    std::uint32_t type = 0;
    std::uint32_t options = 0;   // RASEO_*
    std::uint32_t options2 = 0;  // RASEO2_*
    std::uint32_t vpnStrategy = 0;
    std::uint32_t netProtocols = 0;
    std::uint32_t encryptionType = 0;
    std::uint32_t framingProtocol = 0;
    std::uint32_t idleDisconnectSeconds = 0;
    std::uint32_t networkOutageTime = 0;
    std::uint32_t redialCount = 0;
    std::uint32_t redialPause = 0;
    // The metric of the link's routes, its default route included: of two links up at once the
    // lower one carries the traffic. 0: the service's own default.
    std::uint32_t ipv4InterfaceMetric = 0;
    std::wstring localPhoneNumber;  // the server's host name or address
    std::wstring deviceType;
    std::wstring deviceName;
};

// ---- Credentials and dial parameters --------------------------------------------------------

inline constexpr std::uint32_t RASCM_UserName = 0x00000001;
inline constexpr std::uint32_t RASCM_Password = 0x00000002;
inline constexpr std::uint32_t RASCM_PreSharedKey = 0x00000010;

// With RASCM_PreSharedKey the key travels in password.
struct RasCredentials {
    std::uint32_t mask = 0;
    std::wstring userName;
    std::wstring password;
};

struct RasDialParams {
    std::wstring entryName;
    std::wstring userName;  // as the server takes it, realm included
    std::wstring password;  // for this dial only
};

// ---- Link statistics ------------------------------------------------------------------------

inline constexpr std::uint32_t kRasStatsSize = 60;

struct RasStats {
    std::uint32_t size = kRasStatsSize;  // set by the caller
    std::uint32_t bytesXmited = 0;
    std::uint32_t bytesRcved = 0;
    std::uint32_t framesXmited = 0;
    std::uint32_t framesRcved = 0;
    std::uint32_t crcErr = 0;
    std::uint32_t timeoutErr = 0;
    std::uint32_t alignmentErr = 0;
    std::uint32_t hardwareOverrunErr = 0;
    std::uint32_t framingErr = 0;
    std::uint32_t bufferOverrunErr = 0;
    std::uint32_t compressionRatioIn = 0;
    std::uint32_t compressionRatioOut = 0;
    std::uint32_t bps = 0;
    std::uint32_t connectDuration = 0;  // milliseconds since the link came up
};

// ---- The service ----------------------------------------------------------------------------

// A link made by Dial; kNoConnection for none. A handle is never reused.
using RasConnHandle = std::uint64_t;
inline constexpr RasConnHandle kNoConnection = 0;

// The message number a notifier of this form receives with each report.
inline constexpr unsigned WM_RASDIALEVENT = 0xCCCD;

// A dial's notifier: msg WM_RASDIALEVENT, the state reached, and 0 or the error that ended the
// dial. Called on a thread of the service.
using RasDialFunc = std::function<void(unsigned msg, RasConnState state, std::uint32_t error)>;

class RemoteAccess {
  public:
    virtual ~RemoteAccess();

    // The size of an entry record on this system (what the empty entry name's properties
    // report); 0 when the service cannot tell.
    virtual std::uint32_t GetEntryRecordSize() = 0;

    // Creates or replaces the entry in the phone book. entry.size must be at least the record
    // size reported (else ERROR_INVALID_SIZE).
    virtual std::uint32_t SetEntryProperties(const std::string& phoneBook,
                                             const std::wstring& entryName,
                                             const RasEntry& entry) = 0;

    // Stores credentials for an existing entry; clearCredentials removes those the mask names.
    virtual std::uint32_t SetCredentials(const std::string& phoneBook,
                                         const std::wstring& entryName,
                                         const RasCredentials& credentials,
                                         bool clearCredentials) = 0;

    // Creates or replaces the entry with these credentials (and no others): what
    // SetEntryProperties and then SetCredentials for each record do, in one write where the
    // service can. The result is SetEntryProperties'; the credentials' own failures are not
    // reported, as a replaced entry is usable without them.
    virtual std::uint32_t WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                                     const RasEntry& entry,
                                     const std::vector<RasCredentials>& credentials);

    // Starts dialing params.entryName. 0: the dial runs and reports through notifier. Otherwise
    // an error code; connection may then already hold a handle, which the caller hangs up.
    virtual std::uint32_t Dial(const std::string& phoneBook, const RasDialParams& params,
                               RasDialFunc notifier, RasConnHandle& connection) = 0;

    virtual std::uint32_t HangUp(RasConnHandle connection) = 0;

    virtual std::uint32_t DeleteEntry(const std::string& phoneBook,
                                      const std::wstring& entryName) = 0;

    // Removes every entry of the phone book that an earlier run of the program left behind (it
    // ended without deleting it: a crash, a kill), and with it a link that entry may still
    // carry. Only the service's entries that this program made for this user are touched, never
    // one of the user's own. For the program's start and `orvalen-cli run`'s start: call it
    // while holding the single-instance lock (so that no other run of ours owns them) and before
    // the first dial. 0, or the service's error code.
    virtual std::uint32_t RemoveLeftEntries(const std::string& phoneBook);

    // The service's text for an error code; ERROR_INVALID_PARAMETER (text empty) for a code it
    // does not know.
    virtual std::uint32_t GetErrorString(std::uint32_t error, std::wstring& text) = 0;

    // What the user can do about the last time this service answered error (a package to
    // install, a system service to start), short, in the user's language; empty when the
    // service knows nothing more than the code's text.
    virtual std::wstring ErrorCause(std::uint32_t error);

    // 0 and the statistics while the link exists (stats.size must be kRasStatsSize, else
    // ERROR_INVALID_SIZE); ERROR_INVALID_HANDLE once it is gone.
    virtual std::uint32_t GetConnectionStatistics(RasConnHandle connection, RasStats& stats) = 0;

    // 0 and the state while the connection exists (dialing, up, or still going after a
    // hang-up); ERROR_INVALID_HANDLE once it is gone.
    virtual std::uint32_t GetConnectState(RasConnHandle connection, RasConnState& state) = 0;

    // Whether a link of entry strategy newStrategy (VS_*) can be dialed while one of
    // upStrategy stays up, so that a switch can make the new link before it breaks the old.
    // False by default: one link at a time.
    virtual bool HoldsTwoLinks(std::uint32_t upStrategy, std::uint32_t newStrategy);
};

// The text of a RAS error code, worded alike by every service; ERROR_INVALID_PARAMETER and empty
// text for a code that has none.
std::uint32_t RasErrorString(std::uint32_t error, std::wstring& text);

// True when a dial that failed with error cannot succeed until the user does something (another
// connection of the user's holds what the dial needs, the VPN type is not installed): dialing
// again at once fails the same way,
// so reconnect rules wait for the user rather than retry.
bool ErrorWaitsForUser(std::uint32_t error);

}  // namespace orvalen::platform::ras
