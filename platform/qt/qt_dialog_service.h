#pragma once

#include "platform/dialogs.h"

namespace orvalen::platform {

// Message boxes with QMessageBox. owner is a QWidget* (or nullptr). A box with a time-out closes
// itself and answers kIdTimeout. Call on the UI thread only.
class QtDialogService : public DialogService {
  public:
    int ShowMessageBox(const MessageBoxRequest& request) override;
};

}  // namespace orvalen::platform
