// The update transfer against the development server's HTTP side: a real server on a loopback
// port, serving a file with ranges, and failing on request.

#include <gtest/gtest.h>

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
    std::int64_t offset, total, now;
};

class UpdateDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        served_ = test::FreshFolder("served");
        downloads_ = test::FreshFolder("downloads");
        // Bytes that differ from place to place, so that a misplaced range shows.
        for (int i = 0; i < 300000; ++i) {
            content_ += static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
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
        reports_.clear();
        return DownloadUpdateFile(
            url, path_,
            [this](std::int64_t offset, std::int64_t total, std::int64_t now) {
                std::lock_guard<std::mutex> lock(mutex_);
                reports_.push_back({offset, total, now});
            },
            abandon_, options_);
    }
    DownloadResult Download() { return Download(server_->UrlOf("Orvalen_1103")); }

    // The first report with the total known: where the progress starts.
    Report FirstKnown() {
        for (const Report& r : reports_) {
            if (r.total > 0) {
                return r;
            }
        }
        return {-1, -1, -1};
    }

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
    EXPECT_EQ(result.offset, 0);
    EXPECT_EQ(test::ReadFile(path_), content_);
    EXPECT_EQ(server_->LastRange(), "");
}

TEST_F(UpdateDownloadTest, ACutLeavesThePartialFileAndTheNextAttemptResumesAtItsSize) {
    Fault("cut-after=100000,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kTransferFailed);
    EXPECT_EQ(test::ReadFile(path_), content_.substr(0, 100000));

    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(result.offset, 100000);
    EXPECT_EQ(server_->LastRange(), "bytes=100000-");
    EXPECT_EQ(test::ReadFile(path_), content_);
    const Report start = FirstKnown();
    EXPECT_EQ(start.offset, 100000) << "the progress starts at what is on disk";
    EXPECT_EQ(start.total, 200000);
}

TEST_F(UpdateDownloadTest, ResumingAMebibyteAndAHalfOfFourAndAHalf) {
    std::string big;
    for (int i = 0; i < 4718592; ++i) {
        big += static_cast<char>(i % 253);
    }
    ASSERT_TRUE(test::WriteFile(served_ + "/Orvalen_1103", big));
    ASSERT_TRUE(test::WriteFile(path_, big.substr(0, 1572864)));
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    const Report start = FirstKnown();
    EXPECT_EQ(start.offset, 1572864);
    EXPECT_EQ(start.total, 3145728);
    EXPECT_EQ(test::ReadFile(path_), big);
}

TEST_F(UpdateDownloadTest, ACompleteFileWithTheRangeIgnoredCompletesWithoutWriting) {
    ASSERT_TRUE(test::WriteFile(path_, content_));
    Fault("ignore-range");
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kComplete);
    EXPECT_EQ(test::ReadFile(path_), content_);
    const Report start = FirstKnown();
    EXPECT_EQ(start.offset, static_cast<std::int64_t>(content_.size()));
    EXPECT_EQ(start.total, start.offset) << "the whole file announced again";
}

TEST_F(UpdateDownloadTest, APartialFileWithTheRangeIgnoredStartsAfresh) {
    ASSERT_TRUE(test::WriteFile(path_, content_.substr(0, 1000)));
    Fault("ignore-range,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_EQ(test::ReadFile(path_), content_) << "not the old part followed by the whole file";
}

TEST_F(UpdateDownloadTest, ACompleteFileTheServerHasNothingBeyond) {
    ASSERT_TRUE(test::WriteFile(path_, content_));
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);  // 416: for the signature to judge
    EXPECT_EQ(test::ReadFile(path_), content_);
}

TEST_F(UpdateDownloadTest, ARedirectIsFollowed) {
    ASSERT_TRUE(test::WriteFile(path_, content_.substr(0, 5000)));
    Fault("redirect,count=1");
    EXPECT_EQ(Download().status, DownloadStatus::kComplete);
    EXPECT_EQ(server_->RequestCount(), 2);
    EXPECT_EQ(server_->LastRange(), "bytes=5000-") << "the resume survives the redirect";
    EXPECT_EQ(test::ReadFile(path_), content_);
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
        EXPECT_EQ(test::ReadFile(path_), part) << spec;
    }
    EXPECT_EQ(Download().status, DownloadStatus::kComplete) << "and the next attempt resumes";
    EXPECT_EQ(test::ReadFile(path_), content_);
}

TEST_F(UpdateDownloadTest, AStalledServerFailsAfterTheLowSpeedTime) {
    Fault("stall-after=20000");
    const auto start = std::chrono::steady_clock::now();
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kTransferFailed);
    EXPECT_EQ(result.curlCode, 28);  // operation timed out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(test::ReadFile(path_), content_.substr(0, 20000));
}

TEST_F(UpdateDownloadTest, AFileBeyondTheCapIsNotWritten) {
    options_.maxFileBytes = 100000;
    const DownloadResult result = Download();
    EXPECT_EQ(result.status, DownloadStatus::kTooLarge);
    EXPECT_LE(test::ReadFile(path_).size(), 100000u);
}

TEST_F(UpdateDownloadTest, AbandoningEndsTheTransferAndKeepsWhatArrived) {
    Fault("stall-after=30000");
    options_.lowSpeedTimeSeconds = 60;
    std::thread abandoner([this] {
        for (bool arrived = false; !arrived;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(mutex_);
            arrived = !reports_.empty() && reports_.back().now >= 30000;
        }
        abandon_ = true;
    });
    const DownloadResult result = Download();
    abandoner.join();
    EXPECT_EQ(result.status, DownloadStatus::kAbandoned);
    EXPECT_EQ(test::ReadFile(path_), content_.substr(0, 30000));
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
