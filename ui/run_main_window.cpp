/*
 * Runs the main window from creation to its end and gives others ways to reach it. Within the
 * process a pointer, set from before Create until ShowModal returns, lets a close request be
 * posted to it. For an instance in another process, ShowRunningWindow tries the control interface
 * first and the instance's socket second.
 */
#include "ui/run_main_window.h"

#include <QIcon>
#include <chrono>

#include "app/product.h"
#include "app/trace.h"
#include "control/control_client.h"
#include "control/control_names.h"
#include "platform/show_request.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/skin_loader.h"
#include "ui/ui_thread_watch.h"

namespace orvalen::ui {

namespace {

CMainWnd* g_running = nullptr;

// As long as the control interface's Show may take.
constexpr std::chrono::milliseconds kShowAnswerTime{3000};

}  // namespace

void RunMainWindow() {
    CMainWnd window;
    // Set before Create, so that a close request made while initialisation runs inside it already
    // finds the window.
    g_running = &window;
    const UiThreadWatch watch;
    window.Create(toolkit::SkinResourcePath(CMainWnd::GetSkinFolder() + CMainWnd::GetSkinFile()));
    window.setWindowTitle(QString::fromWCharArray(kProductNameW));
    window.setWindowIcon(QIcon(toolkit::SkinImageResource(QStringLiteral("img/icon.png"))));
    window.CenterWindow();
    window.ShowModal();
    // Cleared while the window still exists, so no later call posts to a destroyed object.
    g_running = nullptr;
}

void CloseMainWindowForGood() {
    if (g_running != nullptr) {
        g_running->PostMessage(toolkit::WM_CLOSE, CLOSE_NO_PROMPT, 0);
    }
}

QString SkinStyleSheet() {
    return toolkit::LoadSkinStyleSheet(
        toolkit::SkinResourcePath(CMainWnd::GetSkinFolder() + CMainWnd::GetSkinFile()));
}

RunningInstance ShowRunningWindow() {
    control::CallFailure failure;
    std::unique_ptr<control::ControlClient> client = control::ControlClient::Connect(failure);
    if (client != nullptr && client->Show(failure)) {
        return RunningInstance::kShown;
    }
    // An owner that answers without a window settles the matter; the socket is tried after other
    // failures.
    if (failure.name == control::kErrorNoWindow) {
        return RunningInstance::kNoWindow;
    }
    // No session bus (or the window is not on it): the running window's own socket.
    if (platform::RequestShow(platform::ShowRequestPath(kInstanceLockName), kShowAnswerTime)) {
        return RunningInstance::kShown;
    }
    Trace("ShowRunningWindow: the running instance was not reached: %s\n", failure.message.c_str());
    return RunningInstance::kNotReached;
}

}  // namespace orvalen::ui
