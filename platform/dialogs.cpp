#include "platform/dialogs.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/utf8.h"

namespace orvalen::platform {

DialogService::~DialogService() = default;

namespace {

// The service in place before the user interface installs its own (and in programs without one):
// the box goes to standard output and is answered OK at once.
class ConsoleDialogService : public DialogService {
  public:
    int ShowMessageBox(const MessageBoxRequest& request) override {
        std::printf("[messagebox] %s: %s\n", WideToUtf8(request.caption).c_str(),
                    WideToUtf8(request.text).c_str());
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
