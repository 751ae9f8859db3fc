#pragma once

#include <QString>
#include <cstdint>

class QObject;

namespace orvalen::toolkit {

// The notification types a skin window raises, by name.
inline constexpr char kWindowInit[] = "windowinit";
inline constexpr char kClick[] = "click";
inline constexpr char kSelectChanged[] = "selectchanged";
inline constexpr char kItemSelect[] = "itemselect";
inline constexpr char kHeaderClick[] = "headerclick";
inline constexpr char kSetFocus[] = "setfocus";
inline constexpr char kKillFocus[] = "killfocus";
inline constexpr char kLink[] = "link";
inline constexpr char kTimer[] = "timer";

// One notification from a control of the skin, delivered on the UI thread.
//
//   type           sender                               wParam              lParam
//   windowinit     the skin's root                      0                   0
//   click          the button                           0                   0
//   selectchanged  check box / option                   1 checked, 0 not    0
//   itemselect     combo box or list                    new index (>= 0)    previous index or -1
//   headerclick    header item name, else column text   column index        0
//   setfocus       the edit                             0                   0
//   killfocus      the edit                             0                   0
//   link           the text control                     0                   0   (link = target)
//   timer          the skin's root                      timer id            0
struct Notification {
    QString type;
    QString senderName;         // the sender's object name
    QObject* sender = nullptr;  // the control (a ListHeaderItem for a named header item)
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
    QString link;  // "link": the target, made absolute against the web site's address

    bool Is(const char* t, const char* name) const { return type == t && senderName == name; }
};

}  // namespace orvalen::toolkit
