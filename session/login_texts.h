#pragma once

// What the answer of a login says, in the program's words: the status line's text for each
// code. Shared by every front end.

#include <string>

namespace orvalen::session {

// The text for a login's code; "请重启本地连接或联系客服！" for a code without one of its own.
std::wstring LoginCodeText(int code);

}  // namespace orvalen::session
