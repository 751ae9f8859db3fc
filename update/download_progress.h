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

// done: the bytes of the file so far (what was on disk when a resume began included); whole: the
// file's full size, 0 or less while not known. nullopt while the size is not known.
std::optional<ProgressView> DownloadProgressView(std::int64_t done, std::int64_t whole);

}  // namespace orvalen::update
