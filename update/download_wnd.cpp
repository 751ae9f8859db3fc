/*
 * Runs an update from download to handover: a worker thread fetches, checks and stages the file,
 * and the UI thread then writes the script and ends the program. InitWindow starts the worker,
 * which reaches the controls only by posting calls to the UI thread. Closing or destroying the
 * window sets abandon_, which the transfer is given and which is read again before staging.
 * pendingStaged_ names the staged file for as long as this window still has to remove it.
 */
#include "update/download_wnd.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProgressBar>
#include <QUrl>
#include <cstdio>
#include <utility>

#include "app/trace.h"
#include "platform/dialogs.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/shell_open.h"
#include "update/update_script.h"
#include "update/update_stage.h"

namespace orvalen::update {

namespace {

constexpr wchar_t kFailureText[] = L"下载失败，请稍后重试！";
constexpr wchar_t kFailureCaption[] = L"错误";
constexpr wchar_t kDoneTitle[] = L"更新完成!";

// Makes one level only, so the parent must exist. A folder left by an earlier run gives EEXIST and
// counts as success.
bool EnsureFolder(const std::string& folder) {
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

CDownloadWnd::CDownloadWnd(std::string downloadUrl, int versionNumber, UpdateTarget target,
                           toolkit::SkinWindow* owner)
    : toolkit::SkinWindow(owner),
      downloadUrl_(std::move(downloadUrl)),
      versionNumber_(versionNumber),
      target_(std::move(target)),
      updatePath_(UpdateFilePath(target_, versionNumber_)) {
    setObjectName(QString::fromWCharArray(GetWindowClassName()));
}

CDownloadWnd::~CDownloadWnd() {
    // Set before the join so that the transfer can stop early instead of being waited for to its
    // end.
    abandon_ = true;
    if (thread_.joinable()) {
        // The worker uses this object's members, and destroying a joinable std::thread would
        // terminate the program. After the join, pendingStaged_ can be read without a race.
        thread_.join();
    }
    if (!pendingStaged_.empty()) {
        ::unlink(pendingStaged_.c_str());
    }
}

void CDownloadWnd::InitWindow() {
    m_pDownloadProgress = FindControl(QStringLiteral("download_progress"));
    m_pDownloadIco = FindControl(QStringLiteral("download_ico"));
    m_pDownloadSize = FindControl(QStringLiteral("download_size"));
    m_pDownloadTitle = FindControl(QStringLiteral("download_title"));
    // Set before the thread starts; set afterwards, it could overwrite the false that a quick
    // worker has already stored.
    running_ = true;
    thread_ = std::thread(&CDownloadWnd::DownloadThread, this);
}

void CDownloadWnd::Notify(const toolkit::Notification& n) {
    m_sNotifyType = n.type;
    m_sNotifySender = n.senderName;
    Trace("CNotifyWnd %ls ,%ls \n", m_sNotifyType.toStdWString().c_str(),
          m_sNotifySender.toStdWString().c_str());
    if (n.type == QLatin1String(toolkit::kLink)) {
        // The manual download goes to the browser; the transfer goes on.
        toolkit::ShellOpen(QUrl(n.link));
        return;
    }
    toolkit::SkinWindow::Notify(n);
}

bool CDownloadWnd::OnClose(std::intptr_t closeCode) {
    // Closed while the transfer runs: it is abandoned, and what arrived stays for the next try.
    abandon_ = true;
    return false;
}

// ---- The transfer's thread --------------------------------------------------------------------

void CDownloadWnd::DownloadThread() {
    Outcome outcome;
    if (!EnsureFolder(target_.updatesFolder)) {
        // A missing folder is reported as a download status, so it takes the same way to the
        // failure message as a failed transfer.
        outcome.download.status = DownloadStatus::kCannotOpenFile;
    } else {
        DownloadOptions options;
        options.lowSpeedTimeSeconds = target_.lowSpeedTimeSeconds;
        options.connectTimeoutSeconds = target_.connectTimeoutSeconds;
        outcome.download = DownloadUpdateFile(
            downloadUrl_, updatePath_,
            [this](std::int64_t done, std::int64_t whole) { ReportProgress(done, whole); },
            abandon_, options);
    }
    Trace("Update download of version %d: %s\n", versionNumber_,
          DownloadStatusName(outcome.download.status));
    // abandon_ is read again because the window may be closed after the last byte has come in; the
    // complete file then stays on disk unstaged.
    if (outcome.download.status == DownloadStatus::kComplete && !abandon_) {
        const StageResult staged = StageVerifiedUpdate(updatePath_, target_, versionNumber_);
        outcome.stagedPath = staged.stagedPath;
        if (staged.check != SignatureCheck::kValid) {
            // Never kept: the next attempt downloads it afresh.
            Trace("Update file rejected: %s\n", SignatureCheckName(staged.check));
            std::remove(updatePath_.c_str());
            // The validator goes with its file, so that none is left describing a file that is
            // gone.
            std::remove(ValidatorPath(updatePath_).c_str());
        } else if (staged.stagedPath.empty()) {
            Trace("Update file checked, but not staged beside the program: %s\n",
                  staged.error.c_str());
        } else {
            // The downloads of other versions are of no more use.
            RemoveUpdateFilesExcept(target_, versionNumber_);
        }
    }
    // Written before the post below, so the UI thread finds it set when it runs OnTransferEnded.
    // If that call never runs, the destructor removes the file by this path.
    pendingStaged_ = outcome.stagedPath;
    // outcome is captured by copy because this function may have returned before the UI thread
    // gets to it.
    Handle().RunOnUiThread([this, outcome] { OnTransferEnded(outcome); });
    // Comes last, so whoever sees TransferRunning() turn false knows the outcome has already been
    // posted.
    running_ = false;
}

void CDownloadWnd::ReportProgress(std::int64_t done, std::int64_t whole) {
    const std::optional<ProgressView> view = DownloadProgressView(done, whole);
    // Both parts are compared because either can change alone: a 100-byte file keeps the text
    // "0.00M/0.00M" while its percent climbs, and a large file's text moves many times within one
    // percent.
    if (!view || (view->sizeText == shownText_ && view->percent == shownPercent_)) {
        return;
    }
    if (view->percent != shownPercent_) {
        Trace("下载进度%0d%%\r", view->percent);
    }
    shownText_ = view->sizeText;
    shownPercent_ = view->percent;
    // The view is copied into the call, since the local one ends with this function.
    Handle().RunOnUiThread([this, shown = *view] { ShowProgress(shown); });
}

// ---- The UI thread ----------------------------------------------------------------------------

void CDownloadWnd::ShowProgress(const ProgressView& view) {
    toolkit::SetText(m_pDownloadSize, QString::fromStdString(view.sizeText));
    // The cast gives null for a missing control or one of another type; the size text is still
    // updated then.
    if (auto* bar = qobject_cast<QProgressBar*>(m_pDownloadProgress)) {
        bar->setValue(view.percent);
    }
}

void CDownloadWnd::OnTransferEnded(const Outcome& outcome) {
    if (outcome.download.status == DownloadStatus::kAbandoned) {
        return;
    }
    // FinishUpdate runs only when there is a staged file. An empty path or a script that fails to
    // start leads to the one failure message.
    if (outcome.stagedPath.empty() || !FinishUpdate(outcome.stagedPath)) {
        ShowFailure();
    }
}

bool CDownloadWnd::FinishUpdate(const std::string& stagedPath) {
    ScriptPlan plan;
    plan.programPath = target_.programPath;
    plan.programArguments = target_.programArguments;
    plan.stagedPath = stagedPath;
    plan.logPath = target_.logPath;
    plan.startedPath = target_.startedPath;
    if (!WriteUpdateScript(target_.scriptPath, plan)) {
        Trace("Update script could not be written or started: %s\n", target_.scriptPath.c_str());
        ::unlink(stagedPath.c_str());
        // The file has just been removed, so the destructor must not try the same path again.
        pendingStaged_.clear();
        return false;
    }
    // The script has it now.
    pendingStaged_.clear();
    toolkit::SetText(m_pDownloadTitle, QString::fromWCharArray(kDoneTitle));
    PostMessage(toolkit::WM_CLOSE, 1, 0);
    // The thread's quit: every modal run ends and the main window's never starts, so the program
    // ends and the script can put the new file in place.
    toolkit::PostQuitMessage(0);
    return true;
}

void CDownloadWnd::ShowFailure() {
    // The window stays with its last progress; the user closes it and the program goes on.
    platform::ShowMessageBox(nullptr, kFailureText, kFailureCaption, platform::DialogButtons::Ok,
                             platform::DialogIcon::Error);
}

}  // namespace orvalen::update
