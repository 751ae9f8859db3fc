#pragma once

// The window message, key and mouse numbers the program uses, with their Windows values, so that
// message parameters mean on this platform what they mean in the rest of the program.

namespace orvalen::toolkit {

// Window messages.
inline constexpr unsigned WM_CLOSE = 0x0010;  // wParam: close code
inline constexpr unsigned WM_QUIT = 0x0012;   // wParam: exit code; ends every modal run
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_COMMAND = 0x0111;  // low word of wParam: command id
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_MOUSEMOVE = 0x0200;
inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
inline constexpr unsigned WM_LBUTTONUP = 0x0202;
inline constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
inline constexpr unsigned WM_RBUTTONDOWN = 0x0204;
inline constexpr unsigned WM_RBUTTONUP = 0x0205;
inline constexpr unsigned WM_HOTKEY = 0x0312;  // wParam: hot key id
inline constexpr unsigned WM_USER = 0x0400;    // first number free for the program's own messages

// Virtual-key codes.
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_F1 = 0x70;  // VK_F1 .. VK_F12 are consecutive
inline constexpr int VK_F12 = 0x7B;

// The low and high 16-bit words of a message parameter.
constexpr unsigned LoWord(long long value) {
    return static_cast<unsigned>(value) & 0xFFFFu;
}
constexpr unsigned HiWord(long long value) {
    return (static_cast<unsigned>(value) >> 16) & 0xFFFFu;
}

}  // namespace orvalen::toolkit
