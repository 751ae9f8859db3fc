/*
 * Lets one holder at a time have a named lock, through a non-blocking exclusive flock. Acquire
 * turns the name into a path and AcquireFile opens, checks and locks the file; the object handed
 * back owns the descriptor, and the lock lasts as long as that stays open. The path building is
 * shared with the show request's socket, so both files sit side by side.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/known_folders.h"

namespace orvalen::platform {

namespace {

// The lock's name becomes one file name: anything that could leave the folder is replaced.
std::string FileNameFor(const std::string& name) {
    std::string file;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '{' || c == '}' ||
                           c == '.';
        // "a/b" becomes "a_b", so those two names share one file.
        file += plain ? c : '_';
    }
    // A leading dot gets an underscore before it: ".." becomes "_..", an ordinary file name.
    if (file.empty() || file[0] == '.') {
        file.insert(0, "_");
    }
    return file;
}

}  // namespace

std::string InstanceFilePath(const std::string& name, const std::string& suffix) {
    const std::string folder = RuntimeDir();
    if (folder.empty() || name.empty()) {
        return {};
    }
    return folder + "/" + FileNameFor(name) + suffix;
}

SingleInstanceLock::SingleInstanceLock(int fd, std::string path)
    : fd_(fd), path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the descriptor releases the lock. The file stays: removing it would race with
    // another instance that has just opened it.
    close(fd_);
}

InstanceLockResult SingleInstanceLock::Acquire(const std::string& name,
                                               std::unique_ptr<SingleInstanceLock>* out) {
    if (out != nullptr) {
        out->reset();
    }
    const std::string path = InstanceFilePath(name, ".lock");
    if (path.empty() || out == nullptr) {
        return InstanceLockResult::Failed;
    }
    return AcquireFile(path, out);
}

InstanceLockResult SingleInstanceLock::AcquireFile(std::string path,
                                                   std::unique_ptr<SingleInstanceLock>* out) {
    if (out == nullptr) {
        return InstanceLockResult::Failed;
    }
    out->reset();
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and keep the lock after this process ended.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return InstanceLockResult::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return InstanceLockResult::Failed;
    }
    int rc;
    do {
        // flock belongs to the open file, not the process, so a second attempt within the same
        // process also finds it held.
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Kept because close may change errno.
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? InstanceLockResult::AlreadyHeld : InstanceLockResult::Failed;
    }
    out->reset(new SingleInstanceLock(fd, std::move(path)));
    return InstanceLockResult::Acquired;
}

}  // namespace orvalen::platform
