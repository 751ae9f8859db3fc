#include "update/update_download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/trace.h"
#include "platform/atomic_file.h"
#include "update/http_reply.h"

namespace orvalen::update {

namespace {

constexpr long kPartialContent = 206;
constexpr long kRangeNotSatisfiable = 416;

// What the final reply's headers made of this attempt.
enum class Decision {
    kPending,       // no final reply yet
    kWriting,       // its body goes into the file
    kAlreadyWhole,  // the file on disk is already all the server has
    kStartAfresh,   // the part on disk belongs to another file: empty it and ask again
    kServerError,   // an error page, or a redirect that leads nowhere
    kTooLarge,      // the file would pass the cap
    kBadReply,      // a range the attempt did not ask for
    kCannotWrite,   // the file could not be emptied or written
};

struct Transfer {
    int fd = -1;
    std::string path;
    std::int64_t onDisk = 0;  // the file's size when the attempt began
    std::string validator;    // of the reply that began the file on disk ("" when unknown)
    std::int64_t limit = 0;
    HttpReply reply;  // the reply whose headers are arriving
    Decision decision = Decision::kPending;
    std::int64_t start = 0;   // where the body goes in the file
    std::int64_t whole = -1;  // the file's full size, when known
    std::int64_t written = 0;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* abandon = nullptr;
};

// Opens the download for appending: a regular file of its own only, never what a link planted at
// its path points to, and never a pipe or device that would block or take the bytes elsewhere.
// -1 when it cannot be opened as such.
int OpenDownload(const std::string& path) {
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::int64_t SizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_size : 0;
}

std::string ReadValidator(const std::string& path) {
    // Sent to the server: never read through a link, which could name any file of the user's.
    const int fd =
        ::open(ValidatorPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return "";
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= 1024) {
        text.resize(static_cast<size_t>(info.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    // A header value on one line, or nothing.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "";
        }
    }
    return text;
}

void KeepValidator(const std::string& path, const std::string& validator) {
    if (validator.empty()) {
        std::remove(ValidatorPath(path).c_str());
    } else if (!platform::WriteFileAtomically(ValidatorPath(path), validator)) {
        // Without it the next attempt resumes unchecked; the signature still judges the file.
        Trace("Update: cannot keep the validator of %s\n", path.c_str());
    }
}

// The file starts again from nothing: a whole file follows, and its reply's validator.
bool StartAfresh(Transfer& transfer) {
    if (::ftruncate(transfer.fd, 0) != 0) {
        return false;
    }
    transfer.start = 0;
    KeepValidator(transfer.path, transfer.reply.Validator());
    return true;
}

// Decides, from the final reply's status and headers, what becomes of its body. False ends the
// transfer (the decision says why).
bool DecideOnReply(Transfer& transfer) {
    const HttpReply& reply = transfer.reply;
    const long status = reply.status;
    if (status < 200 || (status >= 300 && status < 400 && !reply.location.empty())) {
        return true;  // an interim reply, or a redirect libcurl follows
    }
    ContentRange range;
    const bool hasRange = ParseContentRange(reply.contentRange, range);
    if (status == kRangeNotSatisfiable && transfer.onDisk > 0) {
        // Nothing beyond what is on disk: whole if the server's file has that size.
        const bool sameSize = !hasRange || range.length < 0 || range.length == transfer.onDisk;
        transfer.decision = sameSize ? Decision::kAlreadyWhole : Decision::kStartAfresh;
        return false;
    }
    if (status >= 300) {
        transfer.decision = Decision::kServerError;
        return false;
    }
    const std::string validator = reply.Validator();
    if (status == kPartialContent) {
        if (transfer.onDisk == 0 || !hasRange || range.first != transfer.onDisk) {
            transfer.decision = Decision::kBadReply;
            return false;
        }
        // A server that ignores If-Range but names another version of the file.
        if (!transfer.validator.empty() && !validator.empty() && validator != transfer.validator) {
            transfer.decision = Decision::kStartAfresh;
            return false;
        }
        transfer.start = transfer.onDisk;
        transfer.whole = range.length >= 0          ? range.length
                         : reply.contentLength >= 0 ? transfer.onDisk + reply.contentLength
                                                    : -1;
    } else {
        // The whole file: the server ignored the range, or the file is not the one on disk.
        if (transfer.onDisk > 0 && !transfer.validator.empty() && validator == transfer.validator &&
            reply.contentLength == transfer.onDisk) {
            transfer.decision = Decision::kAlreadyWhole;  // the same file, all on disk
            return false;
        }
        if (!StartAfresh(transfer)) {
            transfer.decision = Decision::kCannotWrite;
            return false;
        }
        transfer.whole = reply.contentLength;
    }
    if (transfer.whole > transfer.limit) {
        transfer.decision = Decision::kTooLarge;
        return false;
    }
    transfer.decision = Decision::kWriting;
    return true;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Decided once: trailers after a chunked body end with an empty line too.
    if (transfer->decision != Decision::kPending ||
        !transfer->reply.TakeLine(std::string_view(data, bytes))) {
        return bytes;
    }
    return DecideOnReply(*transfer) ? bytes : 0;  // 0 ends the transfer
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->decision != Decision::kWriting) {
        return 0;
    }
    if (transfer->start + transfer->written + static_cast<std::int64_t>(bytes) > transfer->limit) {
        transfer->decision = Decision::kTooLarge;
        return 0;
    }
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(transfer->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            transfer->decision = Decision::kCannotWrite;
            return 0;
        }
        done += static_cast<size_t>(n);
        transfer->written += n;
    }
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->abandon->load()) {
        return 1;  // ends the transfer
    }
    if (transfer->decision == Decision::kWriting && transfer->whole > 0 && *transfer->progress) {
        (*transfer->progress)(transfer->start + transfer->written, transfer->whole);
    }
    return 0;
}

CURLcode Perform(const std::string& url, Transfer& transfer, const DownloadOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return CURLE_FAILED_INIT;
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // A proxy's answer to CONNECT is not the server's reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The low-speed limit covers the transfer, not the making of the connection: a connect or a
    // TLS handshake that stalls is bounded by the connect time-out.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTimeSeconds));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    // A redirect must not lead to file://, ftp:// or any other scheme libcurl knows.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (transfer.onDisk > 0) {
        // The rest of the file, and only of the file the part on disk came from: a server that
        // has another one sends it whole.
        curl_easy_setopt(h, CURLOPT_RANGE, (std::to_string(transfer.onDisk) + "-").c_str());
        if (!transfer.validator.empty()) {
            headers.reset(curl_slist_append(nullptr, ("If-Range: " + transfer.validator).c_str()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        }
    }
    return curl_easy_perform(h);
}

DownloadStatus StatusOf(CURLcode code, const Transfer& transfer, const std::atomic<bool>& abandon) {
    if (code == CURLE_ABORTED_BY_CALLBACK && abandon.load()) {
        return DownloadStatus::kAbandoned;
    }
    switch (transfer.decision) {
        case Decision::kAlreadyWhole:
            return DownloadStatus::kComplete;
        case Decision::kTooLarge:
            return DownloadStatus::kTooLarge;
        case Decision::kServerError:
            return DownloadStatus::kServerError;
        case Decision::kCannotWrite:
            return DownloadStatus::kCannotOpenFile;
        case Decision::kWriting:
            // A reply that ended well but short of the file's size (a 206 of a shorter range)
            // leaves a part, to be resumed, never a file called complete.
            return code == CURLE_OK && (transfer.whole < 0 ||
                                        transfer.start + transfer.written == transfer.whole)
                       ? DownloadStatus::kComplete
                       : DownloadStatus::kTransferFailed;
        case Decision::kPending:
        case Decision::kStartAfresh:
        case Decision::kBadReply:
            break;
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

std::string ValidatorPath(const std::string& path) {
    return path + ".validator";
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

    // A second round only after the part on disk turned out to belong to another file.
    for (int round = 0; round < 2; ++round) {
        Transfer transfer;
        transfer.path = path;
        transfer.fd = OpenDownload(path);
        if (transfer.fd < 0) {
            result.status = DownloadStatus::kCannotOpenFile;
            return result;
        }
        transfer.onDisk = SizeOf(transfer.fd);
        transfer.validator = transfer.onDisk > 0 ? ReadValidator(path) : "";
        transfer.limit = options.maxFileBytes;
        transfer.progress = &progress;
        transfer.abandon = &abandon;

        const CURLcode code = Perform(url, transfer, options);
        const bool emptied =
            transfer.decision == Decision::kStartAfresh && ::ftruncate(transfer.fd, 0) == 0;
        const bool closed = ::close(transfer.fd) == 0;
        result.curlCode = code;
        result.httpStatus = transfer.reply.status;
        result.offset = transfer.start;
        result.status = StatusOf(code, transfer, abandon);

        if (emptied && round == 0) {
            Trace("Update: the %lld bytes on disk belong to another file; starting afresh\n",
                  static_cast<long long>(transfer.onDisk));
            std::remove(ValidatorPath(path).c_str());
            continue;
        }
        if (result.status == DownloadStatus::kTooLarge) {
            // A file at the cap could never be finished: it goes.
            std::remove(path.c_str());
            std::remove(ValidatorPath(path).c_str());
        }
        if (result.status == DownloadStatus::kComplete) {
            if (!closed) {
                result.status = DownloadStatus::kCannotOpenFile;
            } else if (transfer.decision == Decision::kAlreadyWhole && progress) {
                progress(transfer.onDisk, transfer.onDisk);
                result.offset = transfer.onDisk;
            }
        }
        if (code != CURLE_OK && result.status != DownloadStatus::kComplete) {
            Trace("Curl Error:%d \n", static_cast<int>(code));
        }
        return result;
    }
    return result;
}

}  // namespace orvalen::update
