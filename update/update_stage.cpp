#include "update/update_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "update/update_download.h"

namespace orvalen::update {

namespace {

std::string ErrorText(const char* what) {
    return std::string(what) + ": " + std::generic_category().message(errno);
}

// The whole file behind fd, up to limit bytes; false when it cannot be read or is larger.
bool ReadAll(int fd, std::int64_t limit, std::string& bytes) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (static_cast<std::int64_t>(bytes.size()) + n > limit) {
            errno = EFBIG;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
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
                                int announcedVersion) {
    StageResult result;
    std::string bytes;
    {
        const int fd = ::open(updatePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return result;
        }
        struct stat info {};
        const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                          ReadAll(fd, kMaxUpdateFileBytes, bytes);
        ::close(fd);
        if (!read) {
            return result;
        }
    }
    std::string_view program;
    result.check = VerifyUpdateSignature(bytes, target.publicKey,
                                         {announcedVersion, target.runningVersion}, &program);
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
    const int fd = ::mkostemp(staged.data(), O_CLOEXEC);
    if (fd < 0) {
        result.error = ErrorText("cannot create a file beside the program");
        return result;
    }
    // The program's own permissions, so that an update neither widens nor narrows who may run
    // it; set-id bits are not carried over to a downloaded file.
    std::string failure;
    if (!WriteAll(fd, program)) {
        failure = ErrorText("cannot write the staged program");
    } else if (::fchmod(fd, old.st_mode & 0777) != 0) {
        failure = ErrorText("cannot set the staged program's mode");
    } else if (::fsync(fd) != 0) {
        failure = ErrorText("cannot flush the staged program");
    }
    if (::close(fd) != 0 && failure.empty()) {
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
