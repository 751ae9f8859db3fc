#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace orvalen::cli {

namespace {

FILE* g_reports = stdout;

}  // namespace

void TakeStandardOutput() {
    std::fflush(stdout);
    const int reports = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (reports < 0) {
        return;
    }
    FILE* stream = fdopen(reports, "w");
    if (stream == nullptr) {
        close(reports);
        return;
    }
    g_reports = stream;
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::FILE* OutputStream() {
    return g_reports;
}

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), g_reports);
    std::fputc('\n', g_reports);
    std::fflush(g_reports);
}

}  // namespace orvalen::cli
