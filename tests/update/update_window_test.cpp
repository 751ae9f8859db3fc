// The update window and the version check, with real widgets on the offscreen platform, the
// development server (its management side and its HTTP side) on loopback ports, and scripted
// message boxes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/soft_version.h"
#include "app/text_convert.h"
#include "devserver/dev_server.h"
#include "devserver/update_http.h"
#include "platform/scripted_dialogs.h"
#include "rpc/manager_client.h"
#include "skin/skin_resources.h"
#include "tests/support/test_env.h"
#include "tests/update/signing.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/shell_open.h"
#include "ui/toolkit/skin_loader.h"
#include "ui/toolkit/web_site.h"
#include "update/download_wnd.h"
#include "update/update_prompt.h"
#include "update/version_check.h"

namespace orvalen::update {
namespace {

using platform::DialogButtons;
using platform::kIdCancel;
using platform::kIdOk;

constexpr int kWait = 20000;  // ms; generous for sanitizer builds
// The failure table below expects this one text whatever the cause was: a server error, a rejected
// signature, an older release or an unusable address.
const std::wstring kFailureText = L"下载失败，请稍后重试！";

// Holds what one transfer needs: a folder served over HTTP, a separate install folder with an old
// program in it, a signing key whose public half goes into target_, and recorders for message
// boxes and opened links. A test arranges the served file, the fault and target_ first and calls
// Open() last, because opening the window is what starts the transfer.
class UpdateWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitSkinResources();
        // From here message boxes go to dialogs_, which answers from its script and keeps the
        // requests, so no test waits for a user. TearDown has to undo this, as dialogs_ ends with
        // the fixture.
        platform::SetDialogService(&dialogs_);
        // Links are recorded instead of being handed to the desktop. The lambda holds this, so the
        // handler must be replaced before the fixture goes.
        toolkit::SetShellOpenHandler([this](const QUrl& url) { opened_.push_back(url); });

        served_ = test::FreshFolder("served");
        const std::string install = test::FreshFolder("install");
        install_ = install;
        target_.programPath = install + "/Orvalen";
        // The running build counts as 1102, so the served kRelease1103 is an upgrade and
        // kRelease1101 a downgrade.
        target_.runningVersion = GetSoftVersionNumber();
        target_.runningRelease = test::kRelease1102;
        target_.updatesFolder = test::FreshFolder("data") + "/updates/";
        target_.scriptPath = test::TemporaryRoot() + "/data/update_app.sh";
        target_.logPath = test::TemporaryRoot() + "/data/update.log";
        target_.startedPath = test::TemporaryRoot() + "/data/update.started";
        // Only the path is set here and no such file is written. The package test creates it, and
        // its presence with the program's path inside is what changes the outcome there.
        target_.packageFileList = install + "/orvalen.list";
        target_.publicKey = key_.Public();
        // No test here waits for a stall to end a transfer; a loaded machine under a sanitizer
        // may pause a transfer for seconds.
        target_.lowSpeedTimeSeconds = 30;
        // Tests that expect no replacement can compare against this content, and its name is the
        // single entry InstallFolder() should then report.
        ASSERT_TRUE(test::WriteFile(target_.programPath, "#!/bin/sh\necho old\n"));

        devserver::UpdateHttpServer::Options options;
        options.folder = served_;
        options.log = false;
        http_ = std::make_unique<devserver::UpdateHttpServer>(options);
        std::string error;
        ASSERT_TRUE(http_->Start(error)) << error;
    }

    // The window goes first because destroying it waits for the transfer's thread, which may still
    // use the server and the handlers. Clearing the quit message afterwards keeps a successful
    // update in one test from looking like a request to quit in the next.
    void TearDown() override {
        window_.reset();
        toolkit::ClearQuitMessage();
        toolkit::SetShellOpenHandler({});
        platform::SetDialogService(nullptr);
    }

    // The file name carries 1103 whatever the content is, so a case can serve an older or unsigned
    // program under the announced version's name.
    void Serve(const std::string& content) {
        ASSERT_TRUE(test::WriteFile(served_ + "/Orvalen_1103", content));
    }
    // Turns a text such as "stall-after=0" into a fault of the HTTP server. A text that does not
    // parse fails the test here, before the result is dereferenced.
    void Fault(const std::string& spec) {
        std::string error;
        const auto fault = devserver::ParseHttpFault(spec, error);
        ASSERT_TRUE(fault) << error;
        http_->SetFault(*fault);
    }
    // The path comes from the update code itself, so a partial file planted here is the one the
    // window will try to resume.
    std::string UpdateFile() const { return UpdateFilePath(target_, 1103); }

    // The version handed over is 1103 for any address, so the expected release does not follow
    // from the URL. Changes to target_ belong before this call.
    void Open(const std::string& url) {
        window_ = std::make_unique<CDownloadWnd>(url, 1103, target_, nullptr);
        ASSERT_TRUE(window_->Create(toolkit::SkinResourcePath(CDownloadWnd::GetSkinFile())));
        window_->show();
    }
    void Open() { Open(http_->UrlOf("Orvalen_1103")); }

    // Reads "received/total" with two decimals, in units of 1048576 bytes: 1572864 bytes show as
    // 1.50M.
    QString SizeText() const {
        return window_->FindControl<QLabel>(QStringLiteral("download_size"))->text();
    }
    int Bar() const {
        return window_->FindControl<QProgressBar>(QStringLiteral("download_progress"))->value();
    }
    QString Title() const {
        return window_->FindControl<QLabel>(QStringLiteral("download_title"))->text();
    }
    // The running flag drops before the UI has dealt with the result, so a further 50 ms of event
    // processing follow before title, bar or boxes are looked at. The comma expression makes that
    // second part true; on a timeout the && skips it and the result is false.
    bool WaitForTransferEnd() {
        return QTest::qWaitFor([this] { return !window_->TransferRunning(); }, kWait) &&
               (QTest::qWait(50), true);  // and the hand-over to the UI thread
    }

    // Every name in the program's folder: the program, and whatever was staged beside it.
    std::vector<std::string> InstallFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(install_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives no fixed order. Sorting makes lists comparable and also puts
        // a staged ".Orvalen.update-..." before "Orvalen", since '.' sorts below 'O'.
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::ScriptedDialogService dialogs_;
    std::vector<QUrl> opened_;
    std::string install_;
    test::TestSigningKey key_;
    UpdateTarget target_;
    std::string served_;
    std::unique_ptr<devserver::UpdateHttpServer> http_;
    // Declared last and so destroyed first, ahead of the server, target and dialog recorder it
    // works with, even if TearDown has not reset it.
    std::unique_ptr<CDownloadWnd> window_;
};

TEST_F(UpdateWindowTest, ShowsTheSkinsTextsBeforeAnythingArrives) {
    Serve(key_.Sign("new program", test::kRelease1103));
    // The request is accepted but no content follows, which holds the window in its first state
    // for as long as the checks take.
    Fault("stall-after=0");
    Open();
    EXPECT_EQ(window_->size(), QSize(500, 130));
    EXPECT_EQ(Title(), QStringLiteral("正在更新..."));
    EXPECT_EQ(Bar(), 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return http_->RequestCount() == 1; }, kWait));
    EXPECT_EQ(SizeText(), QStringLiteral("0.00M/0.00M"));
    EXPECT_TRUE(window_->TransferRunning());
}

TEST_F(UpdateWindowTest, AResumedTransferShowsItsStart) {
    // The trailer's size is taken off so that the signed file comes to exactly 4718592 bytes, or
    // 4.50M. The first 1572864 bytes on disk are 1.50M, and 1572864 * 100 / 4718592 = 33.3 gives a
    // bar of 33.
    std::string program(4718592 - kTrailerSize, 'p');
    const std::string signedFile = key_.Sign(program, test::kRelease1103);
    Serve(signedFile);
    ASSERT_TRUE(test::WriteFile(UpdateFile(), signedFile.substr(0, 1572864)));
    Fault("stall-after=0");
    Open();
    EXPECT_TRUE(QTest::qWaitFor([this] { return SizeText() == "1.50M/4.50M"; }, kWait))
        << SizeText().toStdString();
    EXPECT_EQ(Bar(), 33);
    // An open-ended range whose first byte equals the partial file's length: the bytes 0 to
    // 1572863 are not asked for again.
    EXPECT_EQ(http_->LastRange(), "bytes=1572864-");
}

TEST_F(UpdateWindowTest, AResumeOfHalfTheFileShowsHalf) {
    std::string program(4194304 - kTrailerSize, 'p');
    const std::string signedFile = key_.Sign(program, test::kRelease1103);
    Serve(signedFile);
    ASSERT_TRUE(test::WriteFile(UpdateFile(), signedFile.substr(0, 2097152)));
    Fault("stall-after=0");
    Open();
    // Waits for any change from the initial text and not for the expected one, so the first
    // figures shown already have to be right. 2097152 of 4194304 bytes are 2.00M of 4.00M, or 50
    // percent.
    EXPECT_TRUE(QTest::qWaitFor([this] { return SizeText() != "0.00M/0.00M"; }, kWait));
    EXPECT_EQ(SizeText(), QStringLiteral("2.00M/4.00M"));
    EXPECT_EQ(Bar(), 50);
}

TEST_F(UpdateWindowTest, ClosingMidTransferAbandonsItAndKeepsThePartialFile) {
    Serve(key_.Sign(std::string(400000, 'p'), test::kRelease1103));
    // Fixes how much arrives: 100000 / 1048576 = 0.095, shown as 0.10M. The same 100000 bytes must
    // be on disk once the window is gone.
    Fault("stall-after=100000");
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return SizeText().startsWith("0.10M/"); }, kWait))
        << SizeText().toStdString();
    QTest::mouseClick(window_->FindControl<QWidget>(QStringLiteral("closebtn")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->IsWindow(); }, kWait));
    window_.reset();  // waits for the transfer's thread
    EXPECT_EQ(test::ReadFile(UpdateFile()).size(), 100000u);
    EXPECT_EQ(dialogs_.Count(), 0u) << "an abandoned transfer is no failure";
    // Closing the window by hand must not end the program; only a completed update asks for that.
    EXPECT_FALSE(toolkit::QuitMessagePending());
}

TEST_F(UpdateWindowTest, ACompleteSignedFileIsStagedForTheScriptAndTheProgramEnds) {
    const std::string program = "#!/bin/sh\necho new\n";
    Serve(key_.Sign(program, test::kRelease1103));
    // Planted so that the clean-up of other versions' downloads has something to remove.
    ASSERT_TRUE(test::WriteFile(target_.updatesFolder + "Orvalen_1101", "an older download"));
    // An unusual mode on the old program shows that the staged file takes its mode from there and
    // not from a fixed default.
    ASSERT_EQ(::chmod(target_.programPath.c_str(), 0750), 0);
    // Has to be set before Open(), as the arguments end up in the script that starts the new
    // program.
    target_.programArguments = {"--from-test", "two words"};
    Open();
    ASSERT_TRUE(WaitForTransferEnd());
    EXPECT_EQ(dialogs_.Count(), 0u);
    EXPECT_EQ(Title(), QStringLiteral("更新完成!"));
    EXPECT_EQ(Bar(), 100);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->IsWindow(); }, kWait));
    EXPECT_TRUE(toolkit::QuitMessagePending()) << "the program ends for the script";

    // The checked program waits beside the old one, with its mode, for the script to rename it.
    const std::vector<std::string> names = InstallFolder();
    // Exactly the old program and one staged file. The old one is still in place because the
    // rename is left to the script.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".Orvalen.update-", 0), 0u) << names[0];
    const std::string staged = install_ + "/" + names[0];
    // The staged content equals the program without its signature trailer, though the served file
    // had one.
    EXPECT_EQ(test::ReadFile(staged), program);
    struct stat info {};
    ASSERT_EQ(::stat(staged.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_FALSE(test::FileExists(target_.updatesFolder + "Orvalen_1101"))
        << "the downloads of other versions are gone";

    ASSERT_EQ(::stat(target_.scriptPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string script = test::ReadFile(target_.scriptPath);
    EXPECT_NE(script.find("program='" + target_.programPath + "'"), std::string::npos) << script;
    EXPECT_NE(script.find("staged='" + staged + "'"), std::string::npos) << script;
    EXPECT_NE(script.find("log='" + target_.logPath + "'"), std::string::npos) << script;
    // Each argument is quoted by itself, so "two words" remains a single argument when the script
    // passes the list on.
    EXPECT_NE(script.find("set -- '--from-test' 'two words'"), std::string::npos) << script;
    EXPECT_EQ(script.find(UpdateFile()), std::string::npos) << "the download is not touched";
}

TEST_F(UpdateWindowTest, TheLinkOpensTheManualDownloadAndTheTransferGoesOn) {
    Serve(key_.Sign(std::string(300000, 'p'), test::kRelease1103));
    // Slows the transfer enough that the link can be used while it is still under way.
    Fault("rate=150000");
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Bar() > 0; }, kWait));
    auto* link = window_->FindControl<QLabel>(QStringLiteral("click_download"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("href=\"%1\"").arg(kManualDownloadPage)))
        << "the page a build without a key offers too";
    // The signal is sent directly, without a click, and the page to open is the one it carries,
    // turned into a full address by WebPageUrl().
    emit link->linkActivated(QStringLiteral("software/pptp.exe"));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(toolkit::WebPageUrl(QStringLiteral("software/pptp.exe"))));
    EXPECT_TRUE(window_->TransferRunning());
    ASSERT_TRUE(WaitForTransferEnd());
    EXPECT_EQ(Title(), QStringLiteral("更新完成!"));
    EXPECT_EQ(dialogs_.Count(), 0u);
}

TEST_F(UpdateWindowTest, FailuresShowTheMessageAndLeaveTheWindowOpen) {
    const test::TestSigningKey otherKey;
    const std::string part = "partial";
    // One row is one way to fail. An empty fault means the server behaves, and onDisk is a partial
    // file planted beforehand. In the url column an empty text stands for the served file and "-"
    // for an empty address, which could not be told apart otherwise.
    const struct {
        const char* name;
        std::string served;
        const char* fault;
        std::string onDisk;
        std::string url;   // empty: the served file
        bool fileRemains;  // what is on disk stays for the next attempt
    } cases[] = {
        {"error page", key_.Sign("new", test::kRelease1103), "error=500", part, "", true},
        {"signed with another key", otherKey.Sign("new", test::kRelease1103), "", "", "", false},
        // A downgrade: an older release signed with the key, served for the announced version.
        {"an older release", key_.Sign("old", test::kRelease1101), "", "", "", false},
        {"the first form", key_.SignFirstForm("new"), "", "", "", false},
        {"unsigned", "new", "", "", "", false},
        {"no address", key_.Sign("new", test::kRelease1103), "", "", "-", false},
        {"not http", key_.Sign("new", test::kRelease1103), "", "", "ftp://127.0.0.1/Orvalen_1103",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.Clear();
        // The cases share one fixture, so a download or script left by one row would be resumed or
        // found by the next.
        std::remove(UpdateFile().c_str());
        std::remove(target_.scriptPath.c_str());
        Serve(c.served);
        // The fault of an earlier row stays set on the server until it is cleared.
        http_->ClearFault();
        if (*c.fault != '\0') {
            Fault(c.fault);
        }
        if (!c.onDisk.empty()) {
            ASSERT_TRUE(test::WriteFile(UpdateFile(), c.onDisk));
        }
        Open(c.url.empty() ? http_->UrlOf("Orvalen_1103") : (c.url == "-" ? "" : c.url));
        ASSERT_TRUE(WaitForTransferEnd());
        ASSERT_TRUE(dialogs_.WaitForCount(1, std::chrono::milliseconds(kWait)));
        const auto box = dialogs_.Requests()[0];
        EXPECT_EQ(box.text, kFailureText);
        EXPECT_EQ(box.caption, L"错误");
        EXPECT_EQ(box.buttons, DialogButtons::Ok);
        EXPECT_TRUE(window_->IsWindow()) << "the user closes it";
        EXPECT_EQ(Title(), QStringLiteral("正在更新..."));
        // After a failure the old program keeps running, so no quit may be pending.
        EXPECT_FALSE(toolkit::QuitMessagePending());
        EXPECT_FALSE(test::FileExists(target_.scriptPath)) << "nothing is started";
        EXPECT_EQ(InstallFolder(), std::vector<std::string>{"Orvalen"}) << "nothing staged";
        // A server error leaves the partial file for a later resume, while content that fails the
        // check is deleted, since resuming from it could not give a valid file. The two address
        // rows never had a file.
        EXPECT_EQ(test::FileExists(UpdateFile()), c.fileRemains);
        if (c.fileRemains) {
            EXPECT_EQ(test::ReadFile(UpdateFile()), c.onDisk);
        }
        // Ends this row's window before the next is built. Assigning a new one in Open() would
        // construct it while the old one still existed.
        window_.reset();
    }
}

// ---- The version check --------------------------------------------------------------------

class VersionCheckTest : public UpdateWindowTest {
  protected:
    // A management server that reports version as the newest (the download from the HTTP side).
    void StartServer(int version, const std::string& fault = "") {
        std::string error;
        auto data = devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
        ASSERT_TRUE(data) << error;
        // The demo data supplies the rest of the service's answers; only the version and its
        // address are replaced. The address names the version, but a file is there only if the
        // test called Serve().
        data->newestVersion = version;
        data->downloadUrl = http_->UrlOf("Orvalen_" + std::to_string(version));
        if (!fault.empty()) {
            data->faults.push_back(*devserver::ParseNamedFault(fault, error));
        }
        devserver::DevServer::Options options;
        // Port 0 lets the system choose a free port, so the client can be built only after
        // Start(), when Port() is known.
        options.port = 0;
        options.log = false;
        server_ = std::make_unique<devserver::DevServer>(std::move(*data), options);
        ASSERT_TRUE(server_->Start(error)) << error;
        client_ = std::make_unique<ManagerClient>("127.0.0.1", server_->Port(), 3000, 3000);
    }
    // Runs the check to its end on the test's own thread, including prompts and the update window.
    // Answers therefore have to be pushed before the call.
    void Check() { CheckSoftVersion(*client_, owner_, target_); }

    toolkit::SkinWindow owner_;  // the main window, not shown

    std::unique_ptr<devserver::DevServer> server_;
    // Declared after the server so that it is destroyed before it.
    std::unique_ptr<ManagerClient> client_;
};

TEST_F(VersionCheckTest, PromptsByHowMuchNewerTheServersVersionIs) {
    // The table depends on this number. Against 1102, the versions 1103 and 2102 are 1 and 1000
    // ahead and optional, 2103 is 1001 ahead and mandatory, and an equal or lower version brings
    // no prompt.
    ASSERT_EQ(GetSoftVersionNumber(), 1102);
    const struct {
        int server;
        const wchar_t* text;  // nullptr: no prompt
        DialogButtons buttons;
    } cases[] = {
        {1103, kOptionalUpdateText, DialogButtons::OkCancel},
        {2102, kOptionalUpdateText, DialogButtons::OkCancel},
        {2103, kMandatoryUpdateText, DialogButtons::Ok},
        {1102, nullptr, DialogButtons::Ok},
        {1000, nullptr, DialogButtons::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        dialogs_.Clear();
        StartServer(c.server);
        dialogs_.PushAnswer(kIdCancel);
        Check();
        if (c.text == nullptr) {
            EXPECT_EQ(dialogs_.Count(), 0u);
            continue;
        }
        ASSERT_GE(dialogs_.Count(), 1u);
        const auto box = dialogs_.Requests()[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, kUpdateCaption);
        EXPECT_EQ(box.buttons, c.buttons);
        // The prompt has no owner window, although the check is given owner_.
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(http_->RequestCount(), 0) << "declined: nothing downloaded";
    }
}

TEST_F(VersionCheckTest, ABuildWithoutAKeyOffersTheManualDownloadAtOnce) {
    Serve(key_.Sign("#!/bin/sh\necho new\n", test::kRelease1103));
    // With no public key a download could not be verified. The server announces 2103, which would
    // otherwise be mandatory, and even then only the manual download is offered.
    target_.publicKey.reset();
    StartServer(2103);
    for (const int answer : {kIdCancel, kIdOk}) {
        SCOPED_TRACE(answer);
        dialogs_.Clear();
        // Both answers run in one fixture, so a page recorded for one must not count for the
        // other.
        opened_.clear();
        dialogs_.PushAnswer(answer);
        Check();
        ASSERT_EQ(dialogs_.Count(), 1u) << "no update prompt, no failure after a download";
        const auto box = dialogs_.Requests()[0];
        EXPECT_EQ(box.text, kCannotUpdateText);
        EXPECT_EQ(box.caption, kUpdateCaption);
        EXPECT_EQ(box.buttons, DialogButtons::OkCancel);
        EXPECT_EQ(http_->RequestCount(), 0) << "nothing downloaded";
        if (answer == kIdOk) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0],
                      QUrl(toolkit::WebPageUrl(QString::fromLatin1(kManualDownloadPage))));
        } else {
            EXPECT_TRUE(opened_.empty());
        }
        EXPECT_FALSE(toolkit::QuitMessagePending()) << "the program goes on";
    }
}

TEST_F(VersionCheckTest, OnlyTheDownloadOfANewerAnnouncedVersionIsKept) {
    // With 1104 announced, the files of 1103 go too, although 1103 is newer than the running 1102:
    // a download is kept for the announced version and no other. The file notes.txt does not have
    // a download's name and stays in both cases.
    const struct {
        int announced;
        std::vector<std::string> kept;
    } cases[] = {
        {1104, {"Orvalen_1104", "Orvalen_1104.validator", "notes.txt"}},
        // This program's own version: an update that went through, whose files are used up.
        {1102, {"notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        // The whole set is written again for each row, because the check before it removed part of
        // it.
        for (const char* name :
             {"Orvalen_1101", "Orvalen_1102", "Orvalen_1103", "Orvalen_1103.validator",
              "Orvalen_1104", "Orvalen_1104.validator", "notes.txt"}) {
            ASSERT_TRUE(test::WriteFile(target_.updatesFolder + name, "part"));
        }
        StartServer(c.announced);
        // The prompt for 1104 is declined, so the clean-up is seen to happen without an update
        // being accepted.
        dialogs_.PushAnswer(kIdCancel);
        Check();
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(target_.updatesFolder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.kept);
    }
}

TEST_F(VersionCheckTest, AFailedReplacementIsShownAtTheNextStart) {
    const std::string reason =
        "2026-01-01 10:00:00 update not applied: the update could not take the program file's "
        "place: mv: cannot move: No space left on device; the old program was started again";
    ASSERT_TRUE(test::WriteFile(target_.logPath, reason + "\n"));
    StartServer(1103);
    // Answers are used in the order of the boxes: the note about the last failure comes before the
    // new offer.
    dialogs_.PushAnswer(kIdOk);      // the note
    dialogs_.PushAnswer(kIdCancel);  // the update, offered again
    Check();
    ASSERT_EQ(dialogs_.Count(), 2u);
    const auto note = dialogs_.Requests()[0];
    // The log's final newline is not part of the note; the only line break added is the one
    // between the heading and the reason.
    EXPECT_EQ(note.text, std::wstring(kLastUpdateFailedText) + L"\n" + Utf8ToWString(reason));
    EXPECT_EQ(note.caption, kUpdateCaption);
    EXPECT_EQ(dialogs_.Requests()[1].text, kOptionalUpdateText);
    EXPECT_FALSE(test::FileExists(target_.logPath));

    dialogs_.Clear();
    dialogs_.PushAnswer(kIdCancel);
    Check();
    ASSERT_EQ(dialogs_.Count(), 1u) << "shown once";
    EXPECT_EQ(dialogs_.Requests()[0].text, kOptionalUpdateText);
}

TEST_F(VersionCheckTest, AFailingCallShowsNoPrompt) {
    // Version 2103 would bring the mandatory prompt if the call succeeded, so a count of zero
    // shows that the failure was passed over in silence.
    StartServer(2103, "GetVpnClientSoftNewestVersionInfo:code=7");
    Check();
    EXPECT_EQ(dialogs_.Count(), 0u);
}

TEST_F(VersionCheckTest, AnAcceptedUpdateRunsTheWindowToTheEnd) {
    Serve(key_.Sign("#!/bin/sh\necho new\n", test::kRelease1103));
    StartServer(1103);
    dialogs_.PushAnswer(kIdOk);
    // The check opens its own window here, so window_ stays empty and the results are read from
    // the server, the quit message and the script file.
    Check();  // returns once the update window has closed
    EXPECT_EQ(dialogs_.Count(), 1u) << "only the prompt: no failure";
    EXPECT_EQ(http_->RequestCount(), 1);
    EXPECT_TRUE(toolkit::QuitMessagePending());
    EXPECT_TRUE(test::FileExists(target_.scriptPath));
}

TEST_F(VersionCheckTest, AProgramOfTheInstalledPackageIsLeftToThePackageManager) {
    Serve(key_.Sign("#!/bin/sh\necho new\n", test::kRelease1103));
    // The program's own path in the list marks it as belonging to the package. That outweighs even
    // the mandatory version 2103 and the valid file being served.
    ASSERT_TRUE(test::WriteFile(target_.packageFileList, target_.programPath + "\n"));
    StartServer(2103);
    Check();
    ASSERT_EQ(dialogs_.Count(), 1u) << "no prompt for an update the program cannot make";
    EXPECT_EQ(dialogs_.Requests()[0].text, kPackageManagedText);
    EXPECT_EQ(dialogs_.Requests()[0].buttons, DialogButtons::Ok);
    EXPECT_EQ(http_->RequestCount(), 0) << "nothing downloaded";
    EXPECT_FALSE(toolkit::QuitMessagePending()) << "the program goes on";
    EXPECT_EQ(test::ReadFile(target_.programPath), "#!/bin/sh\necho old\n");
}

}  // namespace
}  // namespace orvalen::update
