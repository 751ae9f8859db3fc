/*
 * Reads one line byte by byte, waiting at most 100 ms at a time so that stop is noticed even when
 * nothing is typed.
 */
#include "cli/password_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvalen::cli {

std::optional<std::string> ReadPasswordLine(const std::string& user,
                                            const std::atomic<bool>& stop) {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Echo off before the prompt, so that nothing typed after it shows.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still shows the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::fprintf(stderr, "Password for %s: ", user.c_str());
        std::fflush(stderr);
    }
    std::string password;
    bool ended = false;
    while (!ended && !stop.load()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of input closes the line too: a password piped without a newline counts, and empty
        // input gives an empty password, not nullopt.
        if (n <= 0 || c == '\n') {
            ended = true;
        } else {
            password.push_back(c);
        }
    }
    // Reached however the loop ends; without it the user's shell would be left not echoing.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    if (!ended) {
        return std::nullopt;
    }
    // A line ending in CR LF loses both: "abc\r\n" gives "abc".
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

}  // namespace orvalen::cli
