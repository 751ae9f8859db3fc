/*
 * Turns byte counts into the size text and percentage shown for a download.
 */
#include "update/download_progress.h"

#include <cstdio>

namespace orvalen::update {

namespace {

constexpr double kMebibyte = 1048576.0;

std::string SizeText(std::int64_t done, std::int64_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2fM/%.2fM", static_cast<double>(done) / kMebibyte,
                  static_cast<double>(whole) / kMebibyte);
    return text;
}

}  // namespace

std::optional<ProgressView> DownloadProgressView(std::int64_t done, std::int64_t whole) {
    if (whole <= 0) {
        return std::nullopt;
    }
    // 1572864 of 4718592 bytes gives 33.3, cut to 33, with the text "1.50M/4.50M". The next line
    // holds the result in 0..100 even if done exceeds whole.
    int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(whole) * 100.0);
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    return ProgressView{SizeText(done, whole), percent};
}

}  // namespace orvalen::update
