#include "update/version_check.h"

#include <QString>
#include <QUrl>

#include "app/soft_version.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "platform/dialogs.h"
#include "rpc/manager_client.h"
#include "ui/toolkit/shell_open.h"
#include "ui/toolkit/skin_loader.h"
#include "ui/toolkit/web_site.h"
#include "update/download_wnd.h"
#include "update/update_prompt.h"
#include "update/update_script.h"
#include "update/update_target.h"

namespace orvalen::update {

namespace {

constexpr wchar_t kNotReplaceableText[] =
    L"发现新版本，但当前用户无法替换本程序的文件，请联系管理员更新到最新版本。";

// The replacement script of the last update left a reason in the log: the old program was
// started again, and the user is told why once.
void ShowLastUpdateFailure(const UpdateTarget& target) {
    const std::string log = TakeUpdateLog(target.logPath);
    if (log.empty()) {
        return;
    }
    Trace("Last update failed: %s\n", log.c_str());
    platform::ShowMessageBox(
        nullptr, std::wstring(kLastUpdateFailedText) + L"\n" + Utf8ToWString(log), kUpdateCaption,
        platform::DialogButtons::Ok, platform::DialogIcon::Warning);
}

}  // namespace

void CheckSoftVersion(ManagerClient& client, toolkit::SkinWindow& owner,
                      const UpdateTarget& target) {
    // The window is up: if this start is an update's, its script may now let the old file go.
    ConfirmUpdateStart();
    ShowLastUpdateFailure(target);
    const int local = GetSoftVersionNumber();
    Trace("Current Version %d\n", local);

    vpnms::VpnClientSoftVersionInfoStruct info;
    const int code = client.getSoftClientNewestVersion(info);
    if (code != 0) {
        Trace("GetVpnClientSoftNewestVersionInfo FAILED! ErrorCode:%d\n", code);
        return;
    }
    const int server = info.VersionNumber;
    Trace("Get serverVersion is %d\n", server);

    const UpdateKind kind = UpdateKindFor(local, server);
    // Only the announced version's download can still be of use, and only while it is newer.
    RemoveUpdateFilesExcept(target, kind == UpdateKind::kNone ? 0 : server);
    if (kind == UpdateKind::kNone) {
        return;
    }
    // A program file the user may not replace is left alone: the user is told how it is updated
    // instead of being asked for an update that cannot be made, and nothing is downloaded.
    const Replaceable replaceable = CheckReplaceable(target);
    if (replaceable != Replaceable::kYes) {
        Trace("Update to version %d not offered: %s\n", server, ReplaceableName(replaceable));
        platform::ShowMessageBox(
            nullptr,
            replaceable == Replaceable::kPackageManaged ? kPackageManagedText : kNotReplaceableText,
            kUpdateCaption, platform::DialogButtons::Ok, platform::DialogIcon::Information);
        return;
    }
    if (!target.publicKey) {
        // Nothing could pass the check: no prompt, no download, the manual download instead.
        Trace("Update to version %d not possible: this build has no release key\n", server);
        if (platform::ShowMessageBox(nullptr, kCannotUpdateText, kUpdateCaption,
                                     platform::DialogButtons::OkCancel,
                                     platform::DialogIcon::Question) == platform::kIdOk) {
            toolkit::ShellOpen(QUrl(toolkit::WebPageUrl(QString::fromLatin1(kManualDownloadPage))));
        }
        return;
    }
    const bool optional = kind == UpdateKind::kOptional;
    const int answer = platform::ShowMessageBox(
        nullptr, optional ? kOptionalUpdateText : kMandatoryUpdateText, kUpdateCaption,
        optional ? platform::DialogButtons::OkCancel : platform::DialogButtons::Ok,
        optional ? platform::DialogIcon::Question : platform::DialogIcon::Information);
    if (answer != platform::kIdOk) {
        return;
    }

    CDownloadWnd window(info.DownloadUrl, server, target, &owner);
    window.Create(toolkit::SkinResourcePath(CDownloadWnd::GetSkinFile()));
    window.setWindowTitle(QStringLiteral("下载更新"));
    window.setWindowModality(Qt::ApplicationModal);
    window.CenterWindow();
    window.ShowModal();
}

}  // namespace orvalen::update
