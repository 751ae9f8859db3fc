#include "cli/output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

OutputWatch::OutputWatch(std::function<void()> gone) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        wake_[0] = wake_[1] = -1;
        return;
    }
    thread_ = std::thread([this, gone = std::move(gone)] {
        // No events asked for: poll still reports POLLERR on a pipe whose reader has gone.
        pollfd fds[2] = {{fileno(g_reports), 0, 0}, {wake_[0], POLLIN, 0}};
        while (true) {
            const int n = poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                return;
            }
            if ((fds[0].revents & POLLNVAL) != 0) {
                return;  // no output to watch
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                gone();
                return;
            }
        }
    });
}

OutputWatch::~OutputWatch() {
    if (wake_[1] >= 0) {
        const char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int fd : wake_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

}  // namespace orvalen::cli
