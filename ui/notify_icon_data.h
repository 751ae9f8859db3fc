#pragma once

// The notification-area icon as the main window keeps it: what was last asked of the icon (tool
// tip, balloon), also where the desktop shows no tray, so the state can be read back.

#include <QIcon>
#include <QString>

namespace orvalen::ui {

// Which parts of the record are in use.
inline constexpr unsigned NIF_MESSAGE = 0x01;
inline constexpr unsigned NIF_ICON = 0x02;
inline constexpr unsigned NIF_TIP = 0x04;
inline constexpr unsigned NIF_INFO = 0x10;
// The balloon's icon.
inline constexpr unsigned NIIF_INFO = 0x01;

// Field sizes in characters, the terminator excluded: longer texts are cut.
inline constexpr int kTipChars = 127;
inline constexpr int kInfoChars = 255;
inline constexpr int kInfoTitleChars = 63;

struct NotifyIconData {
    unsigned uID = 0;
    unsigned uFlags = 0;
    unsigned uCallbackMessage = 0;
    QIcon hIcon;
    QString szTip;
    QString szInfo;
    QString szInfoTitle;
    int uTimeout = 0;  // balloon time-out, ms
    unsigned dwInfoFlags = 0;
};

// The first maxChars UTF-16 code units of text; a surrogate pair is never split (its first half
// is dropped with the second).
QString CutText(const QString& text, int maxChars);

}  // namespace orvalen::ui
