#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orvalen::test {

// Runs body in a forked child and returns its result (the child's exit code), or -1 when the
// child did not exit normally. Lets a test look at process-wide state from a second process.
inline int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvalen::test
