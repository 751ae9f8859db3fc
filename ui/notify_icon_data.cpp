/*
 * Checks the last code unit a cut would keep, so an emoji straddling the limit is left out whole.
 */
#include "ui/notify_icon_data.h"

namespace orvalen::ui {

QString CutText(const QString& text, int maxChars) {
    if (maxChars <= 0) {
        return {};
    }
    if (text.size() <= maxChars) {
        return text;
    }
    int length = maxChars;
    if (text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.left(length);
}

}  // namespace orvalen::ui
