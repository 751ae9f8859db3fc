#pragma once

// Where orvalen-cli's own lines go. Its reports are its standard output, and nothing else may
// reach it: the program's traces (which every part writes to standard output) are turned to
// standard error, so that a script reading the reports (one JSON object a line) reads only them.

#include <cstdio>
#include <string>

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

}  // namespace orvalen::cli
