/*
 * Opens URLs through one process-wide slot: a handler set there takes the URL, otherwise the
 * desktop gets it.
 */
#include "ui/toolkit/shell_open.h"

#include <QDesktopServices>
#include <utility>

namespace orvalen::toolkit {

namespace {

// A function-local static, built on first use, so static initialisation order cannot matter.
std::function<void(const QUrl&)>& Handler() {
    static std::function<void(const QUrl&)> handler;
    return handler;
}

}  // namespace

void ShellOpen(const QUrl& url) {
    // Such URLs are dropped before the handler too.
    if (!url.isValid() || url.isEmpty()) {
        return;
    }
    if (Handler()) {
        Handler()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetShellOpenHandler(std::function<void(const QUrl&)> handler) {
    Handler() = std::move(handler);
}

}  // namespace orvalen::toolkit
