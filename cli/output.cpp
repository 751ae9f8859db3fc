#include "cli/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace orvalen::cli {

namespace {

FILE* g_reports = stdout;

}  // namespace

void TakeStandardOutput() {
    // A reader that goes away must not kill a run that holds a link: its cleanup still has to run.
    signal(SIGPIPE, SIG_IGN);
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

bool PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), g_reports);
    std::fputc('\n', g_reports);
    const bool written = std::fflush(g_reports) == 0 && std::ferror(g_reports) == 0;
    std::clearerr(g_reports);
    return written;
}

}  // namespace orvalen::cli
