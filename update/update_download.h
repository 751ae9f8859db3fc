#pragma once

// The transfer of an update file over HTTP(S) with libcurl, resuming a partial file left by an
// earlier attempt. Runs on the caller's thread; free of any user interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvalen::update {

struct DownloadOptions {
    // The transfer fails after this long below 1 byte per second.
    int lowSpeedTimeSeconds = 5;
    // Nothing beyond this is written, however large the server says the file is.
    std::int64_t maxFileBytes = std::int64_t{512} * 1024 * 1024;
    int maxRedirects = 10;
};

enum class DownloadStatus {
    kComplete,        // the file holds everything the server has
    kBadAddress,      // empty, or not http:// or https://
    kCannotOpenFile,  // the file cannot be opened for appending, or not written out
    kServerError,     // an error page (HTTP status 400 or more): nothing of it was written
    kTooLarge,        // the file would pass DownloadOptions::maxFileBytes
    kAbandoned,       // the abandon flag was raised
    kTransferFailed,  // any other failure of the transfer (no connection, too slow, cut ...)
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::kTransferFailed;
    int curlCode = 0;         // libcurl's result of the last attempt (0 when none was made)
    long httpStatus = 0;      // the last response's status
    std::int64_t offset = 0;  // where the transfer resumed (0: the file was started afresh)
};

const char* DownloadStatusName(DownloadStatus status);

// offset, total and now as DownloadProgressView takes them; called many times a second on the
// transfer's thread.
using DownloadProgress =
    std::function<void(std::int64_t offset, std::int64_t total, std::int64_t now)>;

// Whether an address may be downloaded from: http:// or https:// (any case) and something more,
// without spaces or control characters.
bool IsDownloadAddress(std::string_view url);

// Appends what the server has beyond the file's current size to the file at path (created when
// absent). Redirects are followed, to http and https only. An error page is never written; a
// server that ignores the resume request and sends a different whole file makes the file start
// afresh; a server that has nothing beyond the file's size (416) leaves it as it is and reports it
// complete, for the signature check to judge.
DownloadResult DownloadUpdateFile(const std::string& url, const std::string& path,
                                  const DownloadProgress& progress,
                                  const std::atomic<bool>& abandon,
                                  const DownloadOptions& options = {});

}  // namespace orvalen::update
