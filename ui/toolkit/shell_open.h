#pragma once

// Opening a web page or a file with the desktop's handler, as the shell's "open" verb does.
// Failures are not reported: the callers have nothing to do about them.

#include <QUrl>
#include <functional>

namespace orvalen::toolkit {

void ShellOpen(const QUrl& url);

// Replaces the desktop's handler (tests record what would have been opened); an empty function
// restores it. UI thread only.
void SetShellOpenHandler(std::function<void(const QUrl&)> handler);

}  // namespace orvalen::toolkit
