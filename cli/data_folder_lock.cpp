/*
 * Wraps the platform's file lock as a hold on one data folder: the platform's answer becomes this
 * class's Result, and a lock won lives inside the object handed back.
 */
#include "cli/data_folder_lock.h"

#include "app/startup.h"

namespace orvalen::cli {

DataFolderLock::Result DataFolderLock::Acquire(const std::string& folder,
                                               std::unique_ptr<DataFolderLock>* out) {
    // Cleared first, so the caller gets null on AlreadyHeld and Failed.
    out->reset();
    std::unique_ptr<platform::SingleInstanceLock> lock;
    switch (platform::SingleInstanceLock::AcquireFile(folder + kOwnerLockFile, &lock)) {
        case platform::InstanceLockResult::Acquired:
            out->reset(new DataFolderLock(std::move(lock)));
            return Result::Acquired;
        case platform::InstanceLockResult::AlreadyHeld:
            return Result::AlreadyHeld;
        case platform::InstanceLockResult::Failed:
            break;
    }
    return Result::Failed;
}

}  // namespace orvalen::cli
