#pragma once

// CDownloadWnd: the update window. It downloads the update file on a thread of its own, shows
// the progress, checks the file's signature and stages the checked program beside the old one,
// and on success writes and starts the replacement script and ends the program. Run modally by
// the version check over the main window.

#include <QString>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "ui/toolkit/skin_window.h"
#include "update/download_progress.h"
#include "update/update_download.h"
#include "update/update_signature.h"
#include "update/update_target.h"

namespace orvalen::update {

class CDownloadWnd : public toolkit::SkinWindow {
  public:
    // owner: the main window, over which this one runs (may be null). Once the update is in
    // place the thread's quit is posted, which ends the program.
    CDownloadWnd(std::string downloadUrl, int versionNumber, UpdateTarget target,
                 toolkit::SkinWindow* owner);
    // Abandons a running transfer and waits for its thread (the partial file stays; a staged
    // program that never reached the script goes).
    ~CDownloadWnd() override;

    static const wchar_t* GetWindowClassName() { return L"CNotifyWnd"; }
    static QString GetSkinFile() { return QStringLiteral("DownloadWnd.xml"); }

    // Whether the transfer's thread is still at work.
    bool TransferRunning() const { return running_.load(); }

  protected:
    void InitWindow() override;
    void Notify(const toolkit::Notification& n) override;
    bool OnClose(std::intptr_t closeCode) override;

  private:
    struct Outcome {
        DownloadResult download;
        std::string stagedPath;  // the checked program beside the old one, when staged
    };

    // On the transfer's thread.
    void DownloadThread();
    void ReportProgress(std::int64_t done, std::int64_t whole);
    // On the UI thread.
    void ShowProgress(const ProgressView& view);
    void OnTransferEnded(const Outcome& outcome);
    bool FinishUpdate(const std::string& stagedPath);
    void ShowFailure();

    const std::string downloadUrl_;
    const int versionNumber_;
    const UpdateTarget target_;
    const std::string updatePath_;

    QObject* m_pDownloadProgress = nullptr;
    QObject* m_pDownloadIco = nullptr;
    QObject* m_pDownloadSize = nullptr;
    QObject* m_pDownloadTitle = nullptr;
    QString m_sNotifyType;
    QString m_sNotifySender;

    std::atomic<bool> abandon_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    // Set by the transfer's thread before it hands the outcome over, cleared by the UI thread
    // once the script has the staged file; removed by the destructor otherwise.
    std::string pendingStaged_;
    // The transfer's thread's own: what was handed to the UI last, so that only changes are.
    std::string shownText_;
    int shownPercent_ = -1;
};

}  // namespace orvalen::update
