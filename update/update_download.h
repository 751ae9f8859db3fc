#pragma once

// The transfer of an update file over HTTP(S) with libcurl, resuming a partial file left by an
// earlier attempt. Runs on the caller's thread; free of any user interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvalen::update {

// No update file is larger: a transfer that would pass it fails and its file is removed.
inline constexpr std::int64_t kMaxUpdateFileBytes = std::int64_t{512} * 1024 * 1024;

struct DownloadOptions {
    // The transfer fails after this long below 1 byte per second.
    int lowSpeedTimeSeconds = 5;
    // The connection, name lookup and TLS handshake included, must be made within this.
    int connectTimeoutSeconds = 15;
    std::int64_t maxFileBytes = kMaxUpdateFileBytes;
    int maxRedirects = 10;
};

enum class DownloadStatus {
    kComplete,        // the file holds everything the server has
    kBadAddress,      // empty, or not http:// or https://
    kCannotOpenFile,  // the file cannot be opened for appending (or is no regular file), or written
    kServerError,     // an error page (HTTP status 300 or more): nothing of it was written
    kTooLarge,        // the file would pass DownloadOptions::maxFileBytes: it was removed
    kAbandoned,       // the abandon flag was raised
    kTransferFailed,  // any other failure of the transfer (no connection, too slow, cut ...)
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::kTransferFailed;
    int curlCode = 0;         // libcurl's result of the last attempt (0 when none was made)
    long httpStatus = 0;      // the last response's status
    std::int64_t offset = 0;  // where this transfer's body began in the file (0: from the start)
};

const char* DownloadStatusName(DownloadStatus status);

// done: the bytes of the file so far; whole: the file's full size. Reported, many times a second
// on the transfer's thread, once the reply has said how the file goes on: a resume (206) goes on
// from what is on disk, a whole file (200) starts again at 0, and a file the server has nothing
// beyond is whole as it is (done == whole).
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t whole)>;

// Whether an address may be downloaded from: http:// or https:// (any case) and something more,
// without spaces or control characters.
bool IsDownloadAddress(std::string_view url);

// Where the validator of the reply that began the file at path is kept (its strong ETag, or its
// Last-Modified), so that a later attempt resumes only the same file (If-Range).
std::string ValidatorPath(const std::string& path);

// Appends what the server has beyond the file's current size to the file at path (created when
// absent; a regular file only, never opened through a link), asking for the rest only of the file
// the part on disk came from. A reply that ends before the file's full size (a shorter range than
// asked for) fails the transfer and leaves what arrived for the next attempt. Redirects are
// followed, to http and https only. An error page is never written. A reply with the whole file
// (the server ignored the range, or the file changed) starts the file afresh, unless it is the
// same file, already all on disk. A server with nothing beyond the file's size (416) leaves it as
// it is and reports it complete, for the signature check to judge.
DownloadResult DownloadUpdateFile(const std::string& url, const std::string& path,
                                  const DownloadProgress& progress,
                                  const std::atomic<bool>& abandon,
                                  const DownloadOptions& options = {});

}  // namespace orvalen::update
