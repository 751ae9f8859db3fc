/*
 * Translates the state numbers of a dial into a trace line and a status text through one constant
 * table. Both public functions search it with FindState and differ in how they treat a state
 * without a row: the trace function gives nothing, the status function a general "please wait"
 * text. A new state therefore needs only a new row.
 */
#include "dialer/ras_states.h"

#include "platform/ras/remote_access.h"

namespace orvalen::dialer {

namespace {

using namespace platform::ras;

// Serves the rows without a wording of their own as well as the values without a row.
constexpr wchar_t kPleaseWait[] = L"请等待连接完成…";

// The two texts are independent: the row of LinkClosedState has neither, while connected and
// disconnected have a trace but no status text.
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
    {RASCS_DeviceConnected, "Device connected.\n", L"已连上服务器"},
    {RASCS_AllDevicesConnected, "All devices connected.\n", L"设备已连接"},
    {RASCS_Authenticate, "Authenticating...\n", L"开始认证…"},
    {RASCS_AuthNotify, "Authentication notify.\n", L"认证中…"},
    {RASCS_AuthRetry, "Retrying authentication...\n", L"重试认证…"},
    {RASCS_AuthCallback, "Authentication callback...\n", L"认证回拨…"},
    {RASCS_AuthChangePassword, "Change password...\n", L"需要更改密码"},
    {RASCS_AuthProject, "Projection phase started...\n", L"协商网络协议…"},
    {RASCS_AuthLinkSpeed, "Negoting speed...\n", L"协商连接速率…"},
    {RASCS_AuthAck, "Authentication acknowledge...\n", L"认证已确认"},
    {RASCS_ReAuthenticate, "Retrying Authentication...\n", L"重新认证…"},
    {RASCS_Authenticated, "Authentication complete.\n", L"认证通过"},
    {RASCS_PrepareForCallback, "Preparing for callback...\n", L"准备回拨…"},
    {RASCS_WaitForModemReset, "Waiting for modem reset...\n", L"等待设备复位…"},
    {RASCS_WaitForCallback, "Waiting for callback...\n", L"等待回拨…"},
    {RASCS_Projected, "Projection completed.\n", L"网络协议已就绪"},
    {RASCS_StartAuthentication, "Starting authentication...\n", kPleaseWait},
    {RASCS_CallbackComplete, "Callback complete.\n", kPleaseWait},
    {RASCS_LogonNetwork, "Login to the network.\n", kPleaseWait},
    {RASCS_SubEntryConnected, "Subentry connected.\n", L"子连接已连接"},
    {RASCS_SubEntryDisconnected, "Subentry disconnected.\n", L"子连接已断开"},
    {RASCS_Interactive, "In Paused state: Interactive mode.\n", L"需要您的操作"},
    {RASCS_RetryAuthentication, "In Paused state: Retry Authentication...\n",
     L"请重新输入用户名和密码"},
    {RASCS_CallbackSetByCaller, "In Paused state: Callback set by Caller.\n", L"等待设定回拨号码"},
    {RASCS_PasswordExpired, "In Paused state: Password has expired...\n", L"密码已过期"},
    {RASCS_Connected, "Connection completed.\n", nullptr},
    {RASCS_Disconnected, "Disconnecting...\n", nullptr},
    {LinkClosedState, nullptr, nullptr},
};

// Goes through the rows in order and returns the first match, so a second row for the same state
// would never be seen. The pointer stays valid, since the table is constant and static.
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
    // Null has two sources here, a missing row and a row without a trace; callers cannot tell them
    // apart and need not.
    return row != nullptr ? row->trace : nullptr;
}

std::optional<std::wstring> RasStateStatusText(std::uint32_t state) {
    const StateRow* row = FindState(state);
    if (row == nullptr) {
        return std::wstring(kPleaseWait);
    }
    // Tested before the string is built, because a wstring cannot be made from a null pointer. An
    // empty optional tells the caller to act on the state, not to show a blank text.
    if (row->statusText == nullptr) {
        return std::nullopt;
    }
    return std::wstring(row->statusText);
}

}  // namespace orvalen::dialer
