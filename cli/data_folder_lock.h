#pragma once

// The user's own hold on the link, beside the logon session's instance lock: an advisory lock on
// a file in the data folder. The instance lock lives in $XDG_RUNTIME_DIR, which cron, su or a
// unit may set differently (or not at all); the data folder is the user's whatever the session,
// so a second owner with another runtime folder is refused here.

#include <memory>
#include <string>

#include "platform/single_instance.h"

namespace orvalen::cli {

class DataFolderLock {
  public:
    enum class Result { Acquired, AlreadyHeld, Failed };

    // Locks "<folder>owner.lock" (folder ends in a separator); on Acquired *out holds it until it
    // is destroyed (or the process ends, however it ends).
    static Result Acquire(const std::string& folder, std::unique_ptr<DataFolderLock>* out);

  private:
    explicit DataFolderLock(std::unique_ptr<platform::SingleInstanceLock> lock)
        : lock_(std::move(lock)) {}
    std::unique_ptr<platform::SingleInstanceLock> lock_;
};

}  // namespace orvalen::cli
