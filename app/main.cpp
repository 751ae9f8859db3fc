// Orvalen: entry point. No command line is read.

#include <QApplication>
#include <cstdio>

#include "app/startup.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_dialog_service.h"

#ifdef ORVALEN_HAS_UI
#include "ui/run_main_window.h"
#endif

// The service is registered before start-up runs. It lives in this function, so its pointer is
// cleared again before return destroys it, and the application, declared first, is destroyed after
// it.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvalen::platform::QtDialogService dialogs;
    orvalen::platform::SetDialogService(&dialogs);

    const int exitCode = orvalen::RunStartup([] {
#ifdef ORVALEN_HAS_UI
        orvalen::ui::RunMainWindow();
#else
        std::printf("Start-up finished; the main window is not built yet.\n");
#endif
    });
    orvalen::platform::SetDialogService(nullptr);
    return exitCode;
}
