#pragma once

// Where orvalen-cli's own lines go. Its reports are its standard output, and nothing else may
// reach it: the program's traces (which every part writes to standard output) are turned to
// standard error, so that a script reading the reports (one JSON object a line) reads only them.

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace orvalen::cli {

// Keeps the standard output for the reports and turns everything else written to it to standard
// error. Called once, first.
void TakeStandardOutput();

// One line of the command's own output; false when it could not be written (the reader went:
// "run --json | head"). A closed output never ends the process: SIGPIPE is ignored from
// TakeStandardOutput on, and writes to it fail with EPIPE instead.
bool PrintLine(const std::string& line);

// The stream of the command's own output.
std::FILE* OutputStream();

// Waits until the reader of the command's output has gone (a pipe whose reading end is closed:
// "run --json | sed /link_up/q"), then calls gone once, on a thread of its own; a terminal or a
// file never goes. Stops waiting when destroyed.
class OutputWatch {
  public:
    explicit OutputWatch(std::function<void()> gone);
    ~OutputWatch();
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

  private:
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace orvalen::cli
