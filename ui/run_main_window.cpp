#include "ui/run_main_window.h"

#include <QIcon>

#include "app/product.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::ui {

void RunMainWindow() {
    CMainWnd window;
    window.Create(toolkit::SkinResourcePath(CMainWnd::GetSkinFolder() + CMainWnd::GetSkinFile()));
    window.setWindowTitle(QString::fromWCharArray(kProductNameW));
    window.setWindowIcon(QIcon(toolkit::SkinImageResource(QStringLiteral("img/icon.png"))));
    window.CenterWindow();
    window.ShowModal();
}

}  // namespace orvalen::ui
