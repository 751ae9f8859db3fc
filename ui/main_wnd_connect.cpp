// Connect, switch IP, reconnect and disconnect.
// The dialer and the connect sequence are not built yet: those members only trace, so that the
// window links and runs. The protocol choice and the automatic-switch box are real.

#include "app/settings.h"
#include "app/trace.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

void NotAvailable(const char* member) {
    Trace("CMainWnd::%s not available in this build\n", member);
}

}  // namespace

int CMainWnd::ConnectVPN(const char* label) {
    NotAvailable("ConnectVPN");
    return 0;
}

int CMainWnd::DisconnectVPNLink(const char* label) {
    NotAvailable("DisconnectVPNLink");
    return 0;
}

bool CMainWnd::SelectConnectLine() {
    NotAvailable("SelectConnectLine");
    return false;
}

void CMainWnd::DialVpnLine() {
    NotAvailable("DialVpnLine");
}

void CMainWnd::OnConnectProgress(int step) {
    NotAvailable("OnConnectProgress");
}

void CMainWnd::OnVPNConStateChange() {
    NotAvailable("OnVPNConStateChange");
}

void CMainWnd::OnVpnLinkStateMsg(std::intptr_t state, std::intptr_t error) {
    NotAvailable("OnVpnLinkStateMsg");
}

void CMainWnd::OnLinkTrafficTimer() {
    NotAvailable("OnLinkTrafficTimer");
}

void CMainWnd::OnBtnOfDisconnect() {
    NotAvailable("OnBtnOfDisconnect");
}

void CMainWnd::OnAutoChangeChanged(bool checked) {
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, checked ? "1" : "0");
    toolkit::SetText(m_pBtnOfChangeIP,
                     checked ? QStringLiteral("自动换IP") : QStringLiteral("切换IP"));
}

void CMainWnd::OnVpnProtocolSelected(int protocol) {
    m_nVpnProtocol = protocol;
}

}  // namespace orvalen::ui
