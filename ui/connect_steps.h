#pragma once

// The steps ConnectVPN reports to the window with UM_CONNECT_PROGRESS, and the connection
// controller's shared texts and waits.

#include <QString>
#include <chrono>
#include <string>

namespace orvalen::ui {

enum ConnectStep : int {
    kStepSwitchStarts = 1,
    kStepCheckingUser = 2,
    kStepNoTimeOrTraffic = 3,
    kStepGoldOnDynamic = 4,
    kStepDisconnecting = 5,
    kStepReconnecting = 6,
    kStepGettingLine = 7,
    kStepNoLine = 8,
    kStepLineChosen = 9,
    kStepCreatingEntry = 10,
    kStepEntryNotWritten = 11,
    kStepDialStarts = 12,
};

inline QString Wide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// A status with the reason of the failure under it, when there is one.
inline std::wstring WithFailure(const std::wstring& text, const std::wstring& failure) {
    return failure.empty() ? text : text + L"\n" + failure;
}

}  // namespace orvalen::ui
