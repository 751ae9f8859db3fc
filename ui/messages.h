#pragma once

// The main window's own message numbers, close codes, timer id, run states and tray menu commands.
// The numbers are those the rest of the program (and its message parameters) use.

#include <cstdint>

#include "ui/toolkit/window_messages.h"

namespace orvalen::ui {

using toolkit::WM_USER;

// Posted by the tasks (wParam: the task's result code, sign-extended), handled on the UI thread.
inline constexpr unsigned UM_LOGIN_DONE = WM_USER + 100;         // 1124
inline constexpr unsigned UM_USERINFO_DONE = WM_USER + 101;      // 1125
inline constexpr unsigned UM_LOGOUT_DONE = WM_USER + 102;        // 1126
inline constexpr unsigned UM_REGIONS_DONE = WM_USER + 103;       // 1127
inline constexpr unsigned UM_STATIC_LINES_DONE = WM_USER + 104;  // 1128
inline constexpr unsigned UM_SESSION_NOTICE = WM_USER + 105;     // 1129
// The tray icon's callback: wParam the icon id, lParam the mouse message.
inline constexpr unsigned UM_TRAY_NOTIFY = WM_USER + 106;       // 1130
inline constexpr unsigned UM_CONNECT_PROGRESS = WM_USER + 107;  // 1131: wParam the progress step
// Dial progress: wParam the connection state, lParam the error code (0 when none).
inline constexpr unsigned UM_RAS_STATE = WM_USER + 201;  // 1225

// Close codes, the first parameter of WM_CLOSE. Any other code (the skin's close button sends 1,
// the window manager 0) follows the hide_inwin preference.
inline constexpr std::intptr_t CLOSE_BY_MENU = WM_USER + 202;    // 1226: never hide, but ask
inline constexpr std::intptr_t CLOSE_NO_PROMPT = WM_USER + 203;  // 1227: neither hide nor ask

// The one-second link tick while a link is up.
inline constexpr int TIMERLINKTRAFFIC = 101;
// The one-second countdown of a reconnect that waits before it dials again.
inline constexpr int TIMERRECONNECT = 102;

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
