#pragma once

#include <memory>
#include <string>

namespace orvalen::platform {

enum class InstanceLockResult { Acquired, AlreadyHeld, Failed };

// A file of the instance of this name in the session's runtime folder: the lock's name made one
// file name, then suffix (the lock itself is ".lock"). Empty when there is no safe runtime folder.
std::string InstanceFilePath(const std::string& name, const std::string& suffix);

// One instance per logon session: an advisory lock (flock) on a file named after the lock's name
// in the session's runtime folder. The lock is held as long as the object lives; the kernel drops
// it when the process ends, however it ends.
class SingleInstanceLock {
  public:
    // On Acquired, *out receives the lock; on AlreadyHeld or Failed, *out is left empty.
    static InstanceLockResult Acquire(const std::string& name,
                                      std::unique_ptr<SingleInstanceLock>* out);
    // The same lock on the file at path (a regular file, never a link), wherever it lives.
    static InstanceLockResult AcquireFile(std::string path,
                                          std::unique_ptr<SingleInstanceLock>* out);

    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The lock file in use (for traces).
    const std::string& path() const { return path_; }

  private:
    SingleInstanceLock(int fd, std::string path);

    int fd_;
    std::string path_;
};

}  // namespace orvalen::platform
