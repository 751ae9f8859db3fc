#pragma once

#include <string>

namespace orvalen::platform {

enum class DialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class DialogIcon { None, Information, Question, Warning, Error };

// Answers, with the numbers Windows uses for them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTimeout = 32000;

struct MessageBoxRequest {
    void* owner = nullptr;  // the owner window (a QWidget* for the Qt service), or none
    std::wstring text;
    std::wstring caption;
    DialogButtons buttons = DialogButtons::Ok;
    DialogIcon icon = DialogIcon::None;
    bool topmost = false;
    int timeoutMs = 0;  // > 0: the box closes itself after this long and answers kIdTimeout
};

class DialogService {
  public:
    virtual ~DialogService();
    // Shows the box and returns the answer (kIdOk ...). The Qt service must be called on the UI
    // thread.
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
};

// The service in use. Until the user interface sets one, a console service prints each box to
// standard output and answers kIdOk, so code running without a UI never blocks on a box.
DialogService& Dialogs();

// Sets the service (not owned; it must outlive its use). nullptr restores the console service.
void SetDialogService(DialogService* service);

// Shows a box through the service in use; the common case in one call.
int ShowMessageBox(void* owner, std::wstring text, std::wstring caption,
                   DialogButtons buttons = DialogButtons::Ok, DialogIcon icon = DialogIcon::None,
                   bool topmost = false, int timeoutMs = 0);

}  // namespace orvalen::platform
