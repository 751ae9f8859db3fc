#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace orvalen::platform {

// Replaces the file at path with content in one step: a temporary file in the same folder is
// written, flushed to disk and renamed over path. On any failure the old file is untouched, the
// temporary file is removed and false comes back.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0600);

}  // namespace orvalen::platform
