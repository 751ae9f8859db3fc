#pragma once

#include <thread>

namespace orvalen::platform {

// Reads the system's font configuration (fontconfig's files and caches) on a thread of its own
// while the program starts, instead of when the first window first measures a text, where it is
// a good part of a cold start. Made first thing in main, before the application object; waits
// for the thread when destroyed. Harmless if the toolkit gets there first: the configuration is
// read once either way.
class FontConfigWarmUp {
  public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

  private:
    std::thread thread_;
};

}  // namespace orvalen::platform
