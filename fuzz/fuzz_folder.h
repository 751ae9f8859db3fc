#pragma once

// A private folder for a fuzz target's files, made once per process and removed at its end.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvalen::fuzz {

// Kept for the whole process (never destroyed), so the removal at exit can still name it.
inline const std::string& FuzzFolder() {
    static const std::string* folder = [] {
        auto* path = new std::string(
            (std::filesystem::temp_directory_path() / "orvalen-fuzz-XXXXXX").string());
        if (mkdtemp(path->data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzFolder(), ec);
        });
        return path;
    }();
    return *folder;
}

}  // namespace orvalen::fuzz
