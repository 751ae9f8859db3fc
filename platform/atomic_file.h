#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace orvalen::platform {

// Whether a replaced file must be on disk when the write returns. A file that is rewritten before
// every use and is worthless after a crash needs only the atomic rename (no torn file), not the
// waits for the disk.
enum class Durability { Flushed, RenameOnly };

// Replaces the file at path with content in one step: a temporary file in the same folder is
// written, flushed to disk (Flushed) and renamed over path. On any failure the old file is
// untouched, the temporary file is removed and false comes back.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0600,
                         Durability durability = Durability::Flushed);

}  // namespace orvalen::platform
