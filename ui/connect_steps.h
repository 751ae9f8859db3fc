#pragma once

// The connection's texts the window shows: a failure under an outcome, what a reconnect says.

#include <QString>
#include <string>

#include "session/session_events.h"

namespace orvalen::ui {

inline QString Wide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// A status with the reason of the failure under it, when there is one.
inline std::wstring WithFailure(const std::wstring& text, const std::wstring& failure) {
    return failure.empty() ? text : text + L"\n" + failure;
}

// Why a connect or a link ended, as the status line says it; empty for no failure.
std::wstring FailureText(const session::Failure& failure);

// What the status line says as a reconnect begins.
std::wstring ReconnectText(const session::ReconnectDecision& decision);

}  // namespace orvalen::ui
