#pragma once

#include <QString>

#include "platform/dialogs.h"

namespace orvalen::platform {

// Message boxes with QMessageBox. owner is a QWidget* (or nullptr). A box with a time-out closes
// itself and answers kIdTimeout. Call on the UI thread only.
class QtDialogService : public DialogService {
  public:
    int ShowMessageBox(const MessageBoxRequest& request) override;
    // The style of boxes without an owner; one with an owner takes the owner's.
    void SetStyleSheet(const QString& styleSheet) { styleSheet_ = styleSheet; }

  private:
    QString styleSheet_;
};

}  // namespace orvalen::platform
