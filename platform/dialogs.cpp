#include "platform/dialogs.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace orvalen::platform {

DialogService::~DialogService() = default;

namespace {

// wchar_t is UTF-32 here; standard output takes UTF-8.
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        // A negative wchar_t lands above U+10FFFF and becomes U+FFFD below.
        auto c = static_cast<std::uint32_t>(wc);  // NOLINT(bugprone-signed-char-misuse)
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The service in place before the user interface installs its own (and in programs without one):
// the box goes to standard output and is answered OK at once.
class ConsoleDialogService : public DialogService {
  public:
    int ShowMessageBox(const MessageBoxRequest& request) override {
        std::printf("[messagebox] %s: %s\n", ToUtf8(request.caption).c_str(),
                    ToUtf8(request.text).c_str());
        std::fflush(stdout);
        return kIdOk;
    }
};

ConsoleDialogService g_consoleService;
std::atomic<DialogService*> g_service{nullptr};

}  // namespace

DialogService& Dialogs() {
    DialogService* service = g_service.load();
    return service != nullptr ? *service : g_consoleService;
}

void SetDialogService(DialogService* service) {
    g_service.store(service);
}

int ShowMessageBox(void* owner, std::wstring text, std::wstring caption, DialogButtons buttons,
                   DialogIcon icon, bool topmost, int timeoutMs) {
    MessageBoxRequest request;
    request.owner = owner;
    request.text = std::move(text);
    request.caption = std::move(caption);
    request.buttons = buttons;
    request.icon = icon;
    request.topmost = topmost;
    request.timeoutMs = timeoutMs;
    return Dialogs().ShowMessageBox(request);
}

}  // namespace orvalen::platform
