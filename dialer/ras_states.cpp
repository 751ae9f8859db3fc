#include "dialer/ras_states.h"

#include "platform/ras/remote_access.h"

namespace orvalen::dialer {

namespace {

using namespace platform::ras;

constexpr wchar_t kPleaseWait[] = L"请等待连接完成…";

struct StateRow {
    std::uint32_t state;
    const char* trace;
    const wchar_t* statusText;  // nullptr: a decisive state, acted on by the window
};

// Where no Chinese text was ever written for a state, its name is what the user sees.
constexpr StateRow kStates[] = {
    {RASCS_OpenPort, "Opening port...\n", L"打开端口…"},
    {RASCS_PortOpened, "Port opened.\n", L"端口已打开"},
    {RASCS_ConnectDevice, "Connecting device...\n", L"连接设备…"},
    {RASCS_DeviceConnected, "Device connected.\n", L"RASCS_DeviceConnected"},
    {RASCS_AllDevicesConnected, "All devices connected.\n", L"设备已连接"},
    {RASCS_Authenticate, "Authenticating...\n", L"开始认证…"},
    {RASCS_AuthNotify, "Authentication notify.\n", L"RASCS_AuthNotify"},
    {RASCS_AuthRetry, "Retrying authentication...\n", L"RASCS_AuthRetry"},
    {RASCS_AuthCallback, "Authentication callback...\n", L"RASCS_AuthCallback"},
    {RASCS_AuthChangePassword, "Change password...\n", L"RASCS_AuthChangePassword"},
    {RASCS_AuthProject, "Projection phase started...\n", L"RASCS_AuthProject"},
    {RASCS_AuthLinkSpeed, "Negoting speed...\n", L"RASCS_AuthLinkSpeed"},
    {RASCS_AuthAck, "Authentication acknowledge...\n", L"RASCS_AuthAck"},
    {RASCS_ReAuthenticate, "Retrying Authentication...\n", L"RASCS_ReAuthenticate"},
    {RASCS_Authenticated, "Authentication complete.\n", L"认证通过"},
    {RASCS_PrepareForCallback, "Preparing for callback...\n", L"RASCS_PrepareForCallback"},
    {RASCS_WaitForModemReset, "Waiting for modem reset...\n", L"RASCS_WaitForModemReset"},
    {RASCS_WaitForCallback, "Waiting for callback...\n", L"RASCS_WaitForCallback"},
    {RASCS_Projected, "Projection completed.\n", L"RASCS_Projected"},
    {RASCS_StartAuthentication, "Starting authentication...\n", kPleaseWait},
    {RASCS_CallbackComplete, "Callback complete.\n", kPleaseWait},
    {RASCS_LogonNetwork, "Login to the network.\n", kPleaseWait},
    {RASCS_SubEntryConnected, "Subentry connected.\n", L"RASCS_SubEntryConnected"},
    {RASCS_SubEntryDisconnected, "Subentry disconnected.\n", L"RASCS_SubEntryDisconnected"},
    {RASCS_Interactive, "In Paused state: Interactive mode.\n", L"RASCS_Interactive"},
    {RASCS_RetryAuthentication, "In Paused state: Retry Authentication...\n",
     L"RASCS_RetryAuthentication"},
    {RASCS_CallbackSetByCaller, "In Paused state: Callback set by Caller.\n",
     L"RASCS_CallbackSetByCaller"},
    {RASCS_PasswordExpired, "In Paused state: Password has expired...\n", L"RASCS_PasswordExpired"},
    {RASCS_Connected, "Connection completed.\n", nullptr},
    {RASCS_Disconnected, "Disconnecting...\n", nullptr},
    {LinkClosedState, nullptr, nullptr},
};

const StateRow* FindState(std::uint32_t state) {
    for (const StateRow& row : kStates) {
        if (row.state == state) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const char* RasStateTrace(std::uint32_t state) {
    const StateRow* row = FindState(state);
    return row != nullptr ? row->trace : nullptr;
}

std::optional<std::wstring> RasStateStatusText(std::uint32_t state) {
    const StateRow* row = FindState(state);
    if (row == nullptr) {
        return std::wstring(kPleaseWait);
    }
    if (row->statusText == nullptr) {
        return std::nullopt;
    }
    return std::wstring(row->statusText);
}

}  // namespace orvalen::dialer
