// The switch preferences (automatic switch and its interval, reconnect attempts) and the switch
// hot key: the controls bound to settings that decide when a switch happens.

#include <algorithm>
#include <memory>

#include "app/number_text.h"
#include "app/settings.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "platform/atom_table.h"
#include "platform/dialogs.h"
#include "platform/global_hotkey.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"

namespace orvalen::ui {

namespace {

// The function key of an entry of ComboOfHotKey ("无", "F6" ... "F10", "F11", "F12", "F1" ...
// "F5"): the key the entry names; 0 for "无" and for indexes the list does not have.
int FunctionKeyOfHotKeyIndex(int index) {
    if (index >= 1 && index <= 7) {
        return index + 5;  // F6 .. F12
    }
    if (index >= 8 && index <= 12) {
        return index - 7;  // F1 .. F5
    }
    return 0;
}

// The desktop's hot keys: those of the factory the program's entry point (or a test) set; none
// where it set none (offscreen, a Wayland session without the portal).
std::unique_ptr<platform::GlobalHotKeys> MakeDesktopHotKeys(const toolkit::WindowHandle& window) {
    auto onPress = [window](int id) { window.PostMessage(toolkit::WM_HOTKEY, id, 0); };
    std::unique_ptr<platform::GlobalHotKeys> keys = platform::CreateGlobalHotKeys(onPress);
    if (keys != nullptr) {
        keys->SetRefusalHandler([window](int id, platform::HotKeyRefusal why) {
            window.PostMessage(UM_HOTKEY_REFUSED, id, static_cast<std::intptr_t>(why));
        });
    }
    return keys;
}

// Where no hot key can be had at all, and where the desktop (or its user) said no.
const QString kHotKeysUnavailable = QStringLiteral("热键注册失败：当前桌面不支持全局热键！");
const QString kHotKeyRefused = QStringLiteral("热键注册失败：桌面未允许使用此热键！");
// A desktop that gives keys only to a program it knows by its installed desktop file (a run from
// the build tree has none).
const QString kHotKeyNoAppId = QStringLiteral(
    "热键注册失败：桌面只给已安装的程序热键（未找到桌面文件 org.orvalen.Orvalen.desktop）！");

}  // namespace

// ---- Switch preferences -------------------------------------------------------------------------

void CMainWnd::LoadSwitchPreferences() {
    toolkit::SetChecked(m_pCBoxOfAutoChange,
                        settings::ReadInt(settings::kUser, settings::kAutoChangeIp, 0) != 0);
    toolkit::SetChecked(m_pCBoxOfSeamless,
                        settings::ReadInt(settings::kUser, settings::kSeamlessSwitch, 0) != 0);
    const int stored = settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime,
                                         session::kMinAutoSwitchSeconds);
    const int seconds =
        std::clamp(stored, session::kMinAutoSwitchSeconds, session::kMaxAutoSwitchSeconds);
    if (seconds != stored) {
        settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, IntToString(seconds));
    }
    toolkit::SetText(m_pEditOfAutoChange, QString::number(seconds));
    // Selecting another entry raises "itemselect", which stores it back (and registers the key).
    for (const auto& [combo, key] :
         {std::pair{m_pComboOfReconnectTimes, settings::kAutoConnectTime},
          std::pair{m_pComboOfHotKey, settings::kHotKey}}) {
        const int index = settings::ReadInt(settings::kUser, key, 0);
        if (index >= 0 && index < toolkit::ComboCount(combo)) {
            toolkit::ComboSelect(combo, index);
        }
    }
    PreferencesChanged();
}

void CMainWnd::OnAutoChangeIntervalKillFocus() {
    int seconds = WStringToInt(toolkit::Text(m_pEditOfAutoChange).toStdWString());
    if (seconds < session::kMinAutoSwitchSeconds) {
        platform::ShowMessageBox(static_cast<QWidget*>(this), L"最短切换时间不得少于15秒！",
                                 L"提示", platform::DialogButtons::Ok,
                                 platform::DialogIcon::Warning);
        toolkit::SetText(m_pEditOfAutoChange, QString::number(session::kMinAutoSwitchSeconds));
        settings::WriteText(settings::kUser, settings::kAutoChangeIpTime,
                            IntToString(session::kMinAutoSwitchSeconds));
        PreferencesChanged();
        return;
    }
    // More than a day is a day, and the user is told so rather than finding the number changed.
    if (seconds > session::kMaxAutoSwitchSeconds) {
        const std::wstring limit =
            L"最长切换时间不得超过" + std::to_wstring(session::kMaxAutoSwitchSeconds) + L"秒！";
        platform::ShowMessageBox(static_cast<QWidget*>(this), limit, L"提示",
                                 platform::DialogButtons::Ok, platform::DialogIcon::Warning);
        seconds = session::kMaxAutoSwitchSeconds;
    }
    // Written back as a plain number: "030" becomes "30".
    toolkit::SetText(m_pEditOfAutoChange, QString::number(seconds));
    settings::WriteText(settings::kUser, settings::kAutoChangeIpTime, IntToString(seconds));
    PreferencesChanged();
}

void CMainWnd::OnReconnectTimesSelected(int index) {
    settings::WriteText(settings::kUser, settings::kAutoConnectTime, IntToString(index));
    PreferencesChanged();
}

void CMainWnd::OnHotKeySelected(int index) {
    settings::WriteText(settings::kUser, settings::kHotKey, IntToString(index));
    RegisterSwitchHotKey(index);
}

void CMainWnd::RegisterSwitchHotKey(int index) {
    // Releasing nothing is no failure: only a key that stays held is.
    bool released = true;
    if (m_bHotKeyRegistered) {
        released = m_pHotKeys != nullptr && m_pHotKeys->Unregister(m_nHotKeyId);
        m_bHotKeyRegistered = !released;
    }
    if (m_nHotKeyAtom != 0) {
        platform::GlobalDeleteAtom(m_nHotKeyAtom);
    }
    m_nHotKeyAtom = platform::GlobalAddAtom("HotKey");
    // Atoms start at 0xC000, so the ids fall in 0x0000 to 0x3FFF.
    m_nHotKeyId = (m_nHotKeyAtom + 0x4000) & 0xFFFF;

    const QString failed = QStringLiteral("热键注册失败！");
    if (index == 0) {
        if (!released) {
            toolkit::SetText(m_pLabOfMainNotify, failed);
        }
        return;
    }
    if (!m_bHotKeysMade) {
        m_bHotKeysMade = true;
        m_pHotKeys = MakeDesktopHotKeys(Handle());
    }
    const int functionKey = FunctionKeyOfHotKeyIndex(index);
    if (functionKey != 0 && m_pHotKeys == nullptr) {
        Trace("Switch hot key F%d: this desktop offers no global hot keys\n", functionKey);
        toolkit::SetText(m_pLabOfMainNotify, kHotKeysUnavailable);
        return;
    }
    if (functionKey == 0 || m_bHotKeyRegistered ||
        !m_pHotKeys->Register(m_nHotKeyId, functionKey)) {
        Trace("Switch hot key F%d could not be registered\n", functionKey);
        toolkit::SetText(m_pLabOfMainNotify, failed);
        return;
    }
    m_bHotKeyRegistered = true;
    Trace("Switch hot key F%d registered\n", functionKey);
}

void CMainWnd::OnHotKeyRefused(std::intptr_t id, std::intptr_t why) {
    if (!m_bHotKeyRegistered || id != m_nHotKeyId) {
        return;  // a key released or replaced since
    }
    m_bHotKeyRegistered = false;
    const bool noAppId = why == static_cast<std::intptr_t>(platform::HotKeyRefusal::kNoAppId);
    Trace("Switch hot key refused by the desktop%s\n",
          noAppId ? ": no app id (no installed desktop file)" : "");
    toolkit::SetText(m_pLabOfMainNotify, noAppId ? kHotKeyNoAppId : kHotKeyRefused);
}

// ---- Switching ----------------------------------------------------------------------------------

session::SwitchPreferences CMainWnd::CurrentPreferences() const {
    session::SwitchPreferences preferences;
    switch (m_nVpnProtocol) {
        case 0:
            preferences.useL2tp = true;
            break;
        case 1:
            preferences.useL2tp = false;
            break;
        default:
            preferences.useL2tp = std::nullopt;
            break;
    }
    preferences.reconnectTimes = toolkit::ComboSelectedIndex(m_pComboOfReconnectTimes);
    preferences.autoSwitch = toolkit::IsChecked(m_pCBoxOfAutoChange);
    preferences.seamless = toolkit::IsChecked(m_pCBoxOfSeamless);
    preferences.autoSwitchSeconds = WStringToInt(toolkit::Text(m_pEditOfAutoChange).toStdWString());
    return preferences;
}

void CMainWnd::PreferencesChanged() {
    if (m_pSession != nullptr) {
        m_pSession->SetPreferences(CurrentPreferences());
    }
}

void CMainWnd::PrepareConnect() {
    m_bDisconnectFinal = true;
    if (m_pSession != nullptr) {
        m_pSession->PrepareConnect(CurrentPreferences());
    }
}

void CMainWnd::RequestSwitch(const char* label) {
    PrepareConnect();
    // The switch goes where the user pointed when asking for it.
    SelectionChanged();
    m_pSession->Switch(label);
}

void CMainWnd::OnBtnOfDisconnect() {
    if (toolkit::IsChecked(m_pCBoxOfAutoChange)) {
        // Raises "selectchanged", which stores "0", relabels the switch button and tells the
        // session.
        toolkit::SetChecked(m_pCBoxOfAutoChange, false);
    }
    m_bDisconnectFinal = true;
    m_pSession->Disconnect("[thread]BtnOfDisconnect:DisconnectVPNLink");
}

void CMainWnd::OnAutoChangeChanged(bool checked) {
    settings::WriteText(settings::kUser, settings::kAutoChangeIp, checked ? "1" : "0");
    toolkit::SetText(m_pBtnOfChangeIP,
                     checked ? QStringLiteral("自动换IP") : QStringLiteral("切换IP"));
    PreferencesChanged();
}

void CMainWnd::OnSeamlessChanged(bool checked) {
    settings::WriteText(settings::kUser, settings::kSeamlessSwitch, checked ? "1" : "0");
    PreferencesChanged();
}

void CMainWnd::OnVpnProtocolSelected(int protocol) {
    m_nVpnProtocol = protocol;
    PreferencesChanged();
}

}  // namespace orvalen::ui
