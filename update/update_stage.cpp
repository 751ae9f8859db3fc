#include "update/update_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "update/update_download.h"

namespace orvalen::update {

namespace {

std::string ErrorText(const char* what) {
    return std::string(what) + ": " + std::generic_category().message(errno);
}

// Reads exactly size bytes at offset; false when the file ends sooner or cannot be read.
bool ReadAt(int fd, std::int64_t offset, char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Hashes the first size bytes behind fd, piece by piece, and hands each piece to sink when one
// is given (which may refuse it). Empty when the bytes cannot all be read or taken.
template <typename Sink>
std::string HashProgram(int fd, std::int64_t size, Sink&& sink) {
    ProgramDigest digest;
    std::string buffer(1 << 16, '\0');
    for (std::int64_t offset = 0; offset < size;) {
        const auto piece = static_cast<std::size_t>(
            std::min(size - offset, static_cast<std::int64_t>(buffer.size())));
        if (!ReadAt(fd, offset, buffer.data(), piece)) {
            return "";
        }
        const std::string_view bytes(buffer.data(), piece);
        digest.Add(bytes);
        if (!sink(bytes)) {
            return "";
        }
        offset += static_cast<std::int64_t>(piece);
    }
    return digest.Finish();
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StageResult StageVerifiedUpdate(const std::string& updatePath, const UpdateTarget& target,
                                int announcedNumber) {
    StageResult result;
    if (!target.publicKey) {
        result.check = SignatureCheck::kNoKey;
        return result;
    }
    // Only a regular file of its own: never what a link planted at the path points to, and
    // never a pipe that would block the read.
    const int fd = ::open(updatePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return result;
    }
    if (info.st_size > kMaxUpdateFileBytes) {
        result.check = SignatureCheck::kTooLarge;
        return result;
    }
    if (info.st_size < static_cast<off_t>(kTrailerSize)) {
        result.check = SignatureCheck::kNoTrailer;
        return result;
    }
    const std::int64_t programSize = info.st_size - static_cast<off_t>(kTrailerSize);
    std::string trailer(kTrailerSize, '\0');
    if (!ReadAt(fd, programSize, trailer.data(), trailer.size())) {
        return result;
    }
    if (std::string_view(trailer).substr(kTrailerSize - kFormatTag.size()) != kFormatTag) {
        result.check = SignatureCheck::kNoTrailer;
        return result;
    }

    // First the check, streamed: nothing of a file that fails is held in memory or written.
    const std::string digest = HashProgram(fd, programSize, [](std::string_view) { return true; });
    if (digest.empty()) {
        return result;
    }
    result.check = VerifyUpdateTrailer(trailer, digest, target.publicKey,
                                       {announcedNumber, target.runningRelease});
    if (result.check != SignatureCheck::kValid) {
        return result;
    }

    struct stat old {};
    if (::stat(target.programPath.c_str(), &old) != 0) {
        result.error = ErrorText("cannot read the program file's mode");
        return result;
    }
    // mkostemp: created exclusively (O_EXCL), 0600 until the mode below, a random name.
    std::string staged =
        FolderOf(target.programPath) + "." + NameOf(target.programPath) + ".update-XXXXXX";
    const int out = ::mkostemp(staged.data(), O_CLOEXEC);
    if (out < 0) {
        result.error = ErrorText("cannot create a file beside the program");
        return result;
    }
    // Then the copy, hashed again: what is staged is exactly what was checked, even if the
    // download changed in between.
    std::string failure;
    const std::string copied = HashProgram(
        fd, programSize, [out](std::string_view bytes) { return WriteAll(out, bytes); });
    if (copied.empty()) {
        failure = ErrorText("cannot write the staged program");
    } else if (copied != digest) {
        result.check = SignatureCheck::kBadSignature;
        failure = "the update file changed while it was staged";
    } else if (::fchmod(out, old.st_mode & 0777) != 0) {
        // The program's own permissions, so that an update neither widens nor narrows who may
        // run it; set-id bits are not carried over to a downloaded file.
        failure = ErrorText("cannot set the staged program's mode");
    } else if (::fsync(out) != 0) {
        failure = ErrorText("cannot flush the staged program");
    }
    if (::close(out) != 0 && failure.empty()) {
        failure = ErrorText("cannot close the staged program");
    }
    if (!failure.empty()) {
        ::unlink(staged.c_str());
        result.error = failure;
        return result;
    }
    result.stagedPath = staged;
    return result;
}

}  // namespace orvalen::update
