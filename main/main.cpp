// Orvalen: entry point. Assembles the program: the message boxes and the desktop's hot keys (X11
// key grabs, or the desktop portal on Wayland), then start-up and the main window. No command
// line is read.

#include <QApplication>
#include <memory>

#include "app/startup.h"
#include "platform/dialogs.h"
#include "platform/global_hotkey.h"
#include "platform/portal/portal_global_hotkeys.h"
#include "platform/qt/font_warm_up.h"
#include "platform/qt/qt_dialog_service.h"
#include "platform/qt/qt_translation.h"
#include "platform/qt/termination_signals.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "ui/run_main_window.h"

int main(int argc, char** argv) {
    // Before any thread starts: every thread leaves these signals to the UI thread (below).
    orvalen::platform::BlockTerminationSignals();
    // Overlaps reading the fonts' configuration with the rest of start-up.
    const orvalen::platform::FontConfigWarmUp fontConfig;
    QApplication application(argc, argv);
    // The window's Wayland app id, the desktop file's name and the portal's app id: one name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(orvalen::platform::portal::kAppId));
    // Ended by the desktop session, systemd or kill: as closed from the tray menu, without asking.
    orvalen::platform::CallOnTerminationSignals([] { orvalen::ui::CloseMainWindowForGood(); });
    // Qt's own texts (message box buttons) in the program's language; English when not installed.
    orvalen::platform::InstallQtTranslation();
    orvalen::platform::QtDialogService dialogs;
    dialogs.SetStyleSheet(orvalen::ui::SkinStyleSheet());
    orvalen::platform::SetDialogService(&dialogs);
    // Key grabs need the X display Qt draws on; a Wayland compositor gives global keys only
    // through the desktop portal; offscreen there are none.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        orvalen::platform::SetGlobalHotKeysFactory(
            [](orvalen::platform::GlobalHotKeys::PressHandler onPress) {
                return orvalen::platform::x11::CreateX11GlobalHotKeys(nullptr, std::move(onPress));
            });
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        orvalen::platform::SetGlobalHotKeysFactory(
            [](orvalen::platform::GlobalHotKeys::PressHandler onPress) {
                return orvalen::platform::portal::CreatePortalGlobalHotKeys(std::move(onPress));
            });
    }

    const int exitCode = orvalen::RunStartup([] { orvalen::ui::RunMainWindow(); },
                                             [] { return orvalen::ui::ShowRunningWindow(); });
    orvalen::platform::SetGlobalHotKeysFactory({});
    orvalen::platform::SetDialogService(nullptr);
    return exitCode;
}
