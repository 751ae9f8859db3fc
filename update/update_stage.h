#pragma once

// Puts a checked update beside the program it replaces. The downloaded file is opened once (a
// regular file only, never through a link) and checked as it streams through the hash; only a
// file that passed is then copied, through the same descriptor and hashed again, to a file of the
// updater's own in the program's folder, created exclusively under a name nobody can guess, with
// the program file's permissions; a copy whose hash differs from the checked one is removed. The
// replacement script then only renames that file over the program: whatever happens to the
// download afterwards is never installed.

#include <string>

#include "update/update_signature.h"
#include "update/update_target.h"

namespace orvalen::update {

struct StageResult {
    SignatureCheck check = SignatureCheck::kUnreadable;
    std::string stagedPath;  // the staged program, when it was written
    std::string error;       // why a file that passed could not be staged
};

// Stages the update file at updatePath for the release the service announced by announcedNumber.
// stagedPath is set only when the file passed the check and its program bytes are all on disk;
// otherwise nothing is left behind.
StageResult StageVerifiedUpdate(const std::string& updatePath, const UpdateTarget& target,
                                int announcedNumber);

}  // namespace orvalen::update
