#pragma once

// The user's own hold on the link, beside the logon session's instance lock: an advisory lock on
// a file in the data folder. The instance lock lives in $XDG_RUNTIME_DIR, which cron, su or a
// unit may set differently (or not at all); the data folder is the user's whatever the session,
// so a second owner with another runtime folder is refused here.

#include <memory>
#include <string>

namespace orvalen::cli {

class DataFolderLock {
  public:
    enum class Result { Acquired, AlreadyHeld, Failed };

    // Locks "<folder>owner.lock" (folder ends in a separator); on Acquired *out holds it until it
    // is destroyed (or the process ends, however it ends).
    static Result Acquire(const std::string& folder, std::unique_ptr<DataFolderLock>* out);

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

  private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace orvalen::cli
