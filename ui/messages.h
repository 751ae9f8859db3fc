#pragma once

// The main window's own message numbers, close codes, run states and tray menu commands.
// The numbers are those the rest of the program (and its message parameters) use.

#include <cstdint>

#include "ui/toolkit/window_messages.h"

namespace orvalen::ui {

using toolkit::WM_USER;

// The tray icon's callback: wParam the icon id, lParam the mouse message.
inline constexpr unsigned UM_TRAY_NOTIFY = WM_USER + 106;  // 1130
// The desktop refused the switch hot key after all (the portal asks the user): wParam its id.
inline constexpr unsigned UM_HOTKEY_REFUSED = WM_USER + 110;

// Close codes, the first parameter of WM_CLOSE. Any other code (the skin's close button sends 1,
// the window manager 0) follows the hide_inwin preference.
inline constexpr std::intptr_t CLOSE_BY_MENU = WM_USER + 202;    // 1226: never hide, but ask
inline constexpr std::intptr_t CLOSE_NO_PROMPT = WM_USER + 203;  // 1227: neither hide nor ask

// The run state: RUNNING while a list fetch or a connect runs and the controls that could start
// another one are locked.
enum RunState : int { RUNNING = 0, FINISHED = 1 };

// The tray menu's commands (WM_COMMAND, low word of wParam). The menu shows the first four; the
// window also answers the two after them.
inline constexpr unsigned IDM_AUTO_START = 40001;
inline constexpr unsigned IDM_AUTO_LOGIN = 40002;
inline constexpr unsigned IDM_HIDE_IN_TRAY = 40003;
inline constexpr unsigned IDM_EXIT = 40004;
inline constexpr unsigned IDM_SEARCH_PAGE = 40005;
inline constexpr unsigned IDM_HELP_PAGE = 40006;

// The pages of TabOfMainWnd and the sub-pages of TabOfLogin.
inline constexpr int kPageLogin = 0;
inline constexpr int kPageNotice = 1;
inline constexpr int kPageMain = 2;
inline constexpr int kSubPageLoginForm = 0;
inline constexpr int kSubPageRegister = 1;

// Where the tray menu opens relative to the cursor.
inline constexpr unsigned TPM_LEFTALIGN = 0x0000;   // the menu's left edge at the cursor
inline constexpr unsigned TPM_RIGHTALIGN = 0x0008;  // its right edge at the cursor

}  // namespace orvalen::ui
