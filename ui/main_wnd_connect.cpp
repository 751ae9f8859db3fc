// Connect, switch IP, reconnect and disconnect.
// Not built yet: each member only traces, so that the window links and runs.

#include "app/trace.h"
#include "ui/main_wnd.h"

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
    NotAvailable("OnAutoChangeChanged");
}

void CMainWnd::OnVpnProtocolSelected(int protocol) {
    NotAvailable("OnVpnProtocolSelected");
}

}  // namespace orvalen::ui
