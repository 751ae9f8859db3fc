#pragma once

// What the update window shows for a progress report of the transfer.

#include <cstdint>
#include <optional>
#include <string>

namespace orvalen::update {

struct ProgressView {
    std::string sizeText;  // "1.50M/4.50M": done and whole in mebibytes
    int percent = 0;       // 0..100, cut to an integer
};

// offset: bytes already on disk when the transfer started; total: bytes this transfer expects
// (0 or less while not known); now: bytes this transfer has received. nullopt while the total
// is not known. When total equals offset the file on disk is already whole (a server that
// ignores the resume announces the complete file again): both sizes are the offset, at 100.
std::optional<ProgressView> DownloadProgressView(std::int64_t offset, std::int64_t total,
                                                 std::int64_t now);

}  // namespace orvalen::update
