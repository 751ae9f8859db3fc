#include "update/update_download.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/trace.h"

namespace orvalen::update {

namespace {

constexpr long kRangeNotSatisfiable = 416;

struct Transfer {
    std::FILE* file = nullptr;
    std::int64_t offset = 0;
    std::int64_t written = 0;
    std::int64_t limit = 0;
    bool tooLarge = false;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* abandon = nullptr;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->offset + transfer->written + static_cast<std::int64_t>(bytes) > transfer->limit) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    const size_t done = std::fwrite(data, 1, bytes, transfer->file);
    transfer->written += static_cast<std::int64_t>(done);
    return done;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->abandon->load()) {
        return 1;  // ends the transfer
    }
    if (*transfer->progress) {
        (*transfer->progress)(transfer->offset, total, now);
    }
    return 0;
}

std::int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
}

struct Attempt {
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    bool tooLarge = false;
};

Attempt Transfer1(const std::string& url, Transfer& transfer, const DownloadOptions& options) {
    Attempt attempt;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        attempt.code = CURLE_FAILED_INIT;
        return attempt;
    }
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTimeSeconds));
    curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    // A redirect must not lead to file://, ftp:// or any other scheme libcurl knows.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An error page is not part of the file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxFileBytes - transfer.offset));
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(transfer.offset));
    attempt.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &attempt.httpStatus);
    attempt.tooLarge = transfer.tooLarge || attempt.code == CURLE_FILESIZE_EXCEEDED;
    return attempt;
}

DownloadStatus StatusOf(const Attempt& attempt, const std::atomic<bool>& abandon) {
    if (attempt.code == CURLE_OK) {
        return DownloadStatus::kComplete;
    }
    if (attempt.tooLarge) {
        return DownloadStatus::kTooLarge;
    }
    if (attempt.code == CURLE_ABORTED_BY_CALLBACK && abandon.load()) {
        return DownloadStatus::kAbandoned;
    }
    if (attempt.code == CURLE_HTTP_RETURNED_ERROR) {
        return DownloadStatus::kServerError;
    }
    return DownloadStatus::kTransferFailed;
}

}  // namespace

const char* DownloadStatusName(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::kComplete:
            return "complete";
        case DownloadStatus::kBadAddress:
            return "bad address";
        case DownloadStatus::kCannotOpenFile:
            return "cannot write the file";
        case DownloadStatus::kServerError:
            return "server error";
        case DownloadStatus::kTooLarge:
            return "too large";
        case DownloadStatus::kAbandoned:
            return "abandoned";
        case DownloadStatus::kTransferFailed:
            return "transfer failed";
    }
    return "unknown";
}

bool IsDownloadAddress(std::string_view url) {
    auto startsWith = [url](std::string_view scheme) {
        if (url.size() <= scheme.size()) {
            return false;
        }
        for (size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) {
        return false;
    }
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

DownloadResult DownloadUpdateFile(const std::string& url, const std::string& path,
                                  const DownloadProgress& progress,
                                  const std::atomic<bool>& abandon,
                                  const DownloadOptions& options) {
    DownloadResult result;
    if (!IsDownloadAddress(url)) {
        result.status = DownloadStatus::kBadAddress;
        return result;
    }
    static std::once_flag curlInitialised;
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_ALL); });

    Transfer transfer;
    transfer.offset = FileSize(path);
    transfer.limit = options.maxFileBytes;
    transfer.progress = &progress;
    transfer.abandon = &abandon;
    transfer.file = std::fopen(path.c_str(), "ab");
    if (transfer.file == nullptr) {
        result.status = DownloadStatus::kCannotOpenFile;
        return result;
    }

    Attempt attempt = Transfer1(url, transfer, options);
    if (attempt.code == CURLE_RANGE_ERROR && transfer.offset > 0) {
        // The server ignored the resume request and sends a whole file of another size: what is
        // on disk cannot be continued, so the file starts afresh instead of growing a whole copy
        // behind the old part.
        Trace("Update server ignored the resume at %lld; starting the file afresh\n",
              static_cast<long long>(transfer.offset));
        std::fflush(transfer.file);
        if (::ftruncate(::fileno(transfer.file), 0) == 0) {
            transfer.offset = 0;
            transfer.written = 0;
            attempt = Transfer1(url, transfer, options);
        }
    }
    result.offset = transfer.offset;
    result.curlCode = attempt.code;
    result.httpStatus = attempt.httpStatus;
    const bool closed = std::fclose(transfer.file) == 0;

    if (attempt.code == CURLE_HTTP_RETURNED_ERROR && attempt.httpStatus == kRangeNotSatisfiable &&
        transfer.offset > 0) {
        // Nothing beyond what is on disk: the file is as complete as the server's.
        result.status = closed ? DownloadStatus::kComplete : DownloadStatus::kCannotOpenFile;
        return result;
    }
    if (attempt.code != CURLE_OK) {
        Trace("Curl Error:%d \n", static_cast<int>(attempt.code));
    }
    result.status = StatusOf(attempt, abandon);
    if (result.status == DownloadStatus::kComplete && !closed) {
        result.status = DownloadStatus::kCannotOpenFile;
    }
    return result;
}

}  // namespace orvalen::update
