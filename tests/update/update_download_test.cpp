// The update transfer against the development server's HTTP side: a real server on a loopback
// port, serving a file with ranges and validators, and failing on request.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/update_http.h"
#include "tests/support/test_env.h"
#include "update/update_download.h"

namespace orvalen::update {
namespace {

using devserver::HttpFault;
using devserver::UpdateHttpServer;

struct Report {
    std::int64_t done, whole;
};

// Bytes that differ from place to place, so that a misplaced range shows; seed makes another
// file of the same size.
std::string Content(size_t size, int seed = 0) {
    std::string content;
    content.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        content += static_cast<char>((i * 7 + i / 251 + static_cast<size_t>(seed) * 13) & 0xFF);
    }
    return content;
}

class UpdateDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        served_ = test::FreshFolder("served");
        downloads_ = test::FreshFolder("downloads");
        content_ = Content(300000);
        ASSERT_TRUE(test::WriteFile(served_ + "/Orvalen_1103", content_));
        UpdateHttpServer::Options options;
        options.folder = served_;
        options.log = false;
        server_ = std::make_unique<UpdateHttpServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        path_ = downloads_ + "/Orvalen_1103";
        options_.lowSpeedTimeSeconds = 1;
    }

    DownloadResult Download(const std::string& url) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.clear();
        }
        return DownloadUpdateFile(
            url, path_,
            [this](std::int64_t done, std::int64_t whole) {
                std::lock_guard<std::mutex> lock(mutex_);
                reports_.push_back({done, whole});
            },
            abandon_, options_);
    }
    DownloadResult Download() { return Download(server_->UrlOf("Orvalen_1103")); }

    // The first report: where the progress starts.
    Report First() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.empty() ? Report{-1, -1} : reports_.front();
    }
    bool Reported(const std::function<bool(const Report&)>& which) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(reports_.begin(), reports_.end(), which);
    }
    bool OnDiskIs(const std::string& expected) { return test::ReadFile(path_) == expected; }

    void Fault(const std::string& spec) {
        std::string error;
        const auto fault = devserver::ParseHttpFault(spec, error);
        ASSERT_TRUE(fault) << error;
        server_->SetFault(*fault);
    }

    std::string served_, downloads_, path_, content_;
    std::unique_ptr<UpdateHttpServer> server_;
    DownloadOptions options_;
    std::atomic<bool> abandon_{false};
    std::mutex mutex_;
    std::vector<Report> reports_;
};

TEST_F(UpdateDownloadTest, AFirstAttemptCreatesTheFile) {
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.offset, 0);
    EXPECT_TRUE(OnDiskIs(content_));
    EXPECT_EQ(server_->LastRange(), "");
    EXPECT_EQ(First().whole, 300000);
}

TEST_F(UpdateDownloadTest, ACutLeavesThePartialFileAndTheNextAttemptResumesAtItsSize) {
    Fault("cut-after=100000,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kTransferFailed);
    EXPECT_TRUE(OnDiskIs(content_.substr(0, 100000)));

    // Slow enough for a report before the end; not a stall, however loaded the machine.
    Fault("rate=200000,count=1");
    options_.lowSpeedTimeSeconds = 10;
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.httpStatus, 206);
    EXPECT_EQ(result.offset, 100000);
    EXPECT_EQ(server_->LastRange(), "bytes=100000-");
    EXPECT_NE(server_->LastIfRange(), "") << "the resume names the file it continues";
    EXPECT_TRUE(OnDiskIs(content_));
    const Report start = First();
    EXPECT_GE(start.done, 100000) << "the progress starts at what is on disk";
    EXPECT_LT(start.done, 300000);
    EXPECT_EQ(start.whole, 300000);
}

TEST_F(UpdateDownloadTest, AResumeOfHalfTheFileReportsHalfNotDone) {
    // 2 MiB on disk and 2 MiB to come: the part to come is as large as what is on disk.
    const std::string big = Content(4194304);
    ASSERT_TRUE(test::WriteFile(served_ + "/Orvalen_1103", big));
    ASSERT_TRUE(test::WriteFile(path_, big.substr(0, 2097152)));
    // Slow enough for reports before the end; not a stall, however loaded the machine.
    Fault("rate=4000000");
    options_.lowSpeedTimeSeconds = 10;
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    const Report start = First();
    EXPECT_GE(start.done, 2097152);
    EXPECT_LT(start.done, 4194304);
    EXPECT_EQ(start.whole, 4194304);
    EXPECT_FALSE(Reported([](const Report& r) { return r.done == r.whole && r.done < 4194304; }))
        << "never reported as done before the end";
    EXPECT_TRUE(OnDiskIs(big));
}

TEST_F(UpdateDownloadTest, AFileChangedBetweenAttemptsIsStartedAfresh) {
    Fault("cut-after=100000,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kTransferFailed);
    // The same size, other bytes: nothing but the validator tells them apart.
    const std::string changed = Content(content_.size(), 1);
    ASSERT_TRUE(test::WriteFile(served_ + "/Orvalen_1103", changed));

    // Slow enough for a report before the end; not a stall, however loaded the machine.
    Fault("rate=600000,count=1");
    options_.lowSpeedTimeSeconds = 10;
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_NE(server_->LastIfRange(), "");
    EXPECT_EQ(result.httpStatus, 200) << "the whole new file";
    EXPECT_EQ(result.offset, 0);
    EXPECT_TRUE(OnDiskIs(changed)) << "not the old part followed by the new file's rest";
    EXPECT_LT(First().done, 100000) << "the progress starts again, not at the old part";

    // The new file's validator is kept: a cut of it resumes.
    ASSERT_EQ(::truncate(path_.c_str(), 50000), 0);
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_EQ(server_->LastRange(), "bytes=50000-");
    EXPECT_TRUE(OnDiskIs(changed));
}

TEST_F(UpdateDownloadTest, AServerWithoutValidatorsIsResumedWithoutIfRange) {
    Fault("cut-after=100000,no-validator,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kTransferFailed);
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.offset, 100000);
    EXPECT_EQ(server_->LastIfRange(), "");
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, ACompleteFileWithTheRangeIgnored) {
    // Downloaded before: its validator names the file, which the server sends whole again.
    ASSERT_EQ(Download().status, DownloadStatus::kComplete);
    Fault("ignore-range");
    DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_TRUE(OnDiskIs(content_));
    EXPECT_EQ(First().done, 300000) << "whole as it is, nothing written again";
    EXPECT_EQ(First().whole, 300000);

    // Put there without a validator: nothing says it is the same file, so it starts afresh.
    ::unlink(ValidatorPath(path_).c_str());
    result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.offset, 0);
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, APartialFileWithTheRangeIgnoredStartsAfresh) {
    ASSERT_TRUE(test::WriteFile(path_, content_.substr(0, 1000)));
    Fault("ignore-range,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_TRUE(OnDiskIs(content_)) << "not the old part followed by the whole file";
}

TEST_F(UpdateDownloadTest, WhatTheServerHasNothingBeyond) {
    // All on disk (416 at the file's size): complete, for the signature to judge.
    ASSERT_TRUE(test::WriteFile(path_, content_));
    DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.httpStatus, 416);
    EXPECT_TRUE(OnDiskIs(content_));
    EXPECT_EQ(First().done, 300000);
    EXPECT_EQ(First().whole, 300000);

    // More on disk than the server's file has: not a part of it, so it starts afresh.
    ASSERT_TRUE(test::WriteFile(path_, content_ + "left over"));
    result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, ARedirectIsFollowed) {
    ASSERT_TRUE(test::WriteFile(path_, content_.substr(0, 5000)));
    Fault("redirect,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_EQ(server_->RequestCount(), 2);
    EXPECT_EQ(server_->LastRange(), "bytes=5000-") << "the resume survives the redirect";
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, ARedirectToAnotherSchemeIsRefused) {
    const std::string secret = test::TemporaryRoot() + "/secret";
    ASSERT_TRUE(test::WriteFile(secret, "not for the updater"));
    Fault("redirect-to=file://" + secret);
    EXPECT_EQ(Download().status, DownloadStatus::kTransferFailed);
    EXPECT_EQ(test::ReadFile(path_), "");
}

TEST_F(UpdateDownloadTest, AnErrorPageLeavesThePartialFileUntouched) {
    const std::string part = content_.substr(0, 7000);
    ASSERT_TRUE(test::WriteFile(path_, part));
    for (const char* spec : {"error=404,count=1", "error=500,count=1", "error=503,count=1"}) {
        Fault(spec);
        const DownloadResult result = Download();
        EXPECT_EQ(result.status, DownloadStatus::kServerError) << spec;
        EXPECT_TRUE(OnDiskIs(part)) << spec;
    }
    EXPECT_EQ(Download().status, DownloadStatus::kComplete) << "and the next attempt resumes";
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, AStalledServerFailsAfterTheLowSpeedTime) {
    Fault("stall-after=20000");
    const auto start = std::chrono::steady_clock::now();
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kTransferFailed);
    EXPECT_EQ(result.curlCode, 28);  // operation timed out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(OnDiskIs(content_.substr(0, 20000)));
}

// A listening socket on a loopback port that never accepts. With a backlog of 0 the first
// connection completes (and then waits for a TLS handshake that never comes); the next one waits
// in its connect, as its SYN is dropped.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 0) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(UpdateDownloadTest, AStalledConnectOrHandshakeFailsAfterTheConnectTime) {
    SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(listener.Port());
    options_.connectTimeoutSeconds = 1;
    // Far beyond the connect time: a stall that only this ends shows as abandoned, not as
    // minutes of waiting.
    std::atomic<bool> done{false};
    std::thread watchdog([this, &done] {
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        abandon_ = true;
    });
    for (const std::string& url : {"https://" + host + "/Orvalen_1103", "http://" + host + "/x"}) {
        SCOPED_TRACE(url);
        const DownloadResult result = Download(url);
        EXPECT_EQ(result.status, DownloadStatus::kTransferFailed);
        EXPECT_EQ(result.curlCode, 28);  // operation timed out
    }
    done = true;
    watchdog.join();
}

TEST_F(UpdateDownloadTest, AFileBeyondTheCapIsNotWritten) {
    options_.maxFileBytes = 100000;
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kTooLarge);
    EXPECT_FALSE(test::FileExists(path_));
}

TEST_F(UpdateDownloadTest, ABodyWithoutALengthIsRemovedAtTheCap) {
    options_.maxFileBytes = 100000;
    Fault("no-length,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kTooLarge);
    EXPECT_FALSE(test::FileExists(path_)) << "a file at the cap could never be finished";
    EXPECT_FALSE(test::FileExists(ValidatorPath(path_)));
    // The next attempt starts afresh, and a file within the cap completes, with a length or
    // without.
    options_.maxFileBytes = 1000000;
    Fault("no-length,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_TRUE(OnDiskIs(content_));
}

TEST_F(UpdateDownloadTest, AbandoningEndsTheTransferAndKeepsWhatArrived) {
    Fault("stall-after=30000");
    options_.lowSpeedTimeSeconds = 60;
    std::thread abandoner([this] {
        for (bool arrived = false; !arrived;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(mutex_);
            arrived = !reports_.empty() && reports_.back().done >= 30000;
        }
        abandon_ = true;
    });
    const DownloadResult result = Download();
    abandoner.join();
    EXPECT_EQ(result.status, DownloadStatus::kAbandoned);
    EXPECT_TRUE(OnDiskIs(content_.substr(0, 30000)));
}

TEST_F(UpdateDownloadTest, WritesOnlyARegularFileOfItsOwn) {
    // A link planted at the download's path, to a file of the user's: never appended to.
    const std::string victim = test::TemporaryRoot() + "/victim";
    ASSERT_TRUE(test::WriteFile(victim, "the user's own file"));
    ASSERT_EQ(::symlink(victim.c_str(), path_.c_str()), 0);
    EXPECT_EQ(Download().status, DownloadStatus::kCannotOpenFile);
    EXPECT_EQ(test::ReadFile(victim), "the user's own file");
    EXPECT_EQ(server_->RequestCount(), 0) << "nothing asked for";
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    // A pipe with no reader would block an open for writing: refused at once.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(Download().status, DownloadStatus::kCannotOpenFile);
    ASSERT_EQ(::unlink(path_.c_str()), 0);

    // A link planted for the validator, which is sent to the server: not read through.
    ASSERT_TRUE(test::WriteFile(path_, content_.substr(0, 1000)));
    ASSERT_EQ(::symlink(victim.c_str(), ValidatorPath(path_).c_str()), 0);
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_EQ(server_->LastIfRange(), "") << "the victim's text went nowhere";
    EXPECT_TRUE(OnDiskIs(content_));
    EXPECT_EQ(test::ReadFile(victim), "the user's own file");
}

// A server on a loopback port that answers every request with the same bytes, as a correct
// server could not.
class CannedServer {
  public:
    explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

  private:
    void Serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            for (size_t sent = 0; sent < reply_.size();) {
                const ssize_t n = ::write(client, reply_.data() + sent, reply_.size() - sent);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            ::close(client);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(UpdateDownloadTest, AResumeAnsweredWithAShorterRangeIsNotComplete) {
    // 300,000 bytes on disk of a file of 1,000,000; the server sends only the next 100,000.
    const std::string whole = Content(1000000);
    ASSERT_TRUE(test::WriteFile(path_, whole.substr(0, 300000)));
    CannedServer server(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300000-399999/1000000\r\n"
        "Content-Length: 100000\r\nConnection: close\r\n\r\n" +
        whole.substr(300000, 100000));
    const DownloadResult result = Download(server.Url());
    EXPECT_EQ(result.status, DownloadStatus::kTransferFailed);
    EXPECT_EQ(result.httpStatus, 206);
    EXPECT_TRUE(OnDiskIs(whole.substr(0, 400000))) << "what arrived stays, to be resumed";
    EXPECT_FALSE(Reported([](const Report& r) { return r.done == r.whole; }))
        << "never shown as done";
}

TEST_F(UpdateDownloadTest, BadAddressesAndFiles) {
    EXPECT_EQ(Download("").status, DownloadStatus::kBadAddress);
    EXPECT_EQ(Download("ftp://127.0.0.1/Orvalen_1103").status, DownloadStatus::kBadAddress);
    EXPECT_FALSE(test::FileExists(path_));
    path_ = downloads_ + "/no such folder/Orvalen_1103";
    EXPECT_EQ(Download().status, DownloadStatus::kCannotOpenFile);
    path_ = downloads_ + "/Orvalen_1103";
    EXPECT_EQ(Download(server_->UrlOf("Orvalen_9999")).status, DownloadStatus::kServerError);
}

}  // namespace
}  // namespace orvalen::update
