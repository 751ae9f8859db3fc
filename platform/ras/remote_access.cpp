/*
 * Holds what the remote-access backends share: one table of error texts, a test for failures that
 * wait on the user, and default behaviour for the interface's optional operations. The default
 * WriteEntry is built from the virtual SetEntryProperties and SetCredentials, so a backend that
 * supplies those two gets a working combined write. Nothing here keeps state between calls, so
 * this code takes no lock.
 */
#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras {

namespace {

struct ErrorText {
    std::uint32_t code;
    const wchar_t* text;
};

// RasErrorString scans the rows from the top; a code without a row counts as unknown to it.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_INVALID_HANDLE, L"句柄无效。"},
    {ERROR_INVALID_PARAMETER, L"参数错误。"},
    {ERROR_BUFFER_TOO_SMALL, L"缓冲区太小。"},
    {ERROR_CANNOT_OPEN_PHONEBOOK, L"无法打开电话簿文件。"},
    {ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, L"找不到此连接的电话簿项。"},
    {ERROR_CANNOT_WRITE_PHONEBOOK, L"无法写入电话簿文件。"},
    {ERROR_PORT_DISCONNECTED, L"连接被远程计算机终止。"},
    {ERROR_USER_DISCONNECTION, L"连接已被用户断开。"},
    {ERROR_PORT_NOT_AVAILABLE, L"连接设备已被另一个连接占用。"},
    {ERROR_INVALID_SIZE, L"结构大小不正确。"},
    {ERROR_FROM_DEVICE, L"连接设备报告了一个错误。"},
    {ERROR_DEVICETYPE_DOES_NOT_EXIST, L"设备类型不存在。"},
    {ERROR_NO_CONNECTION, L"没有可用的网络连接。"},
    {ERROR_NO_ANSWER, L"远程计算机没有响应。"},
    {ERROR_AUTHENTICATION_FAILURE, L"用户名或密码无效，远程访问被拒绝。"},
    {ERROR_INTERACTIVE_MODE, L"此连接需要您提供信息。"},
    {ERROR_RASMAN_CANNOT_INITIALIZE, L"无法启动远程访问服务。"},
    {ERROR_PPP_TIMEOUT, L"等待远程计算机的有效响应时超时。"},
    {ERROR_PPP_NO_PROTOCOLS_CONFIGURED, L"无法协商兼容的网络协议。"},
    {ERROR_DIAL_ALREADY_IN_PROGRESS, L"此连接正在拨号。"},
    {ERROR_AUTOMATIC_VPN_FAILED, L"无法建立 VPN 连接。"},
};

}  // namespace

RemoteAccess::~RemoteAccess() = default;

std::uint32_t RasErrorString(std::uint32_t error, std::wstring& text) {
    for (const ErrorText& row : kErrorTexts) {
        if (row.code == error) {
            text = row.text;
            return kRasSuccess;
        }
    }
    // Cleared so that a caller reusing one string does not show the text of an earlier error.
    text.clear();
    return ERROR_INVALID_PARAMETER;
}

bool ErrorWaitsForUser(std::uint32_t error) {
    // Another connection of the user's holds the plugin; the VPN type is not installed.
    return error == ERROR_PORT_NOT_AVAILABLE || error == ERROR_DEVICETYPE_DOES_NOT_EXIST;
}

std::wstring RemoteAccess::ErrorCause(std::uint32_t) {
    return {};
}

std::uint32_t RemoteAccess::RemoveLeftEntries(const std::string&) {
    // A service whose entries live in the phone book itself: the next write replaces them.
    return kRasSuccess;
}

std::uint32_t RemoteAccess::WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                                       const RasEntry& entry,
                                       const std::vector<RasCredentials>& credentials) {
    // The entry goes first because SetCredentials needs one that exists; if it cannot be written,
    // no credentials are tried.
    const std::uint32_t written = SetEntryProperties(phoneBook, entryName, entry);
    if (written != kRasSuccess) {
        return written;
    }
    // A refused record does not stop the loop, so the records after it still get their turn.
    for (const RasCredentials& record : credentials) {
        SetCredentials(phoneBook, entryName, record, false);
    }
    return kRasSuccess;
}

bool RemoteAccess::HoldsTwoLinks(std::uint32_t /*upStrategy*/, std::uint32_t /*newStrategy*/) {
    return false;
}

}  // namespace orvalen::platform::ras
