/*
 * Starts a program as a detached child through posix_spawn and tells the caller only whether the
 * start worked. The argument vector, the file actions and the attributes are built first, the
 * spawn uses all three, and both posix_spawn objects are destroyed on the way out whatever the
 * result. A started child is handed to a detached thread that waits for its end.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace orvalen::platform {

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) {
        return false;
    }
    // The pointers borrow the strings of program and args, which outlive the spawn call. With args
    // {"a", "b"} the vector is program, a, b, null; the closing null is how the child finds its
    // end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    // A session of its own, quiet standard streams, nothing else inherited, and the signal
    // dispositions and mask of a fresh process.
    const bool prepared =
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    // A failed preparation step skips the spawn, so no child ever runs with half of its setup.
    const bool started = prepared && posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                                 argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        return false;
    }
    // Nobody waits for the child; this thread collects it so it does not linger as a zombie.
    std::thread([pid] {
        // A signal can interrupt the wait before the child has ended, so only EINTR repeats it.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace orvalen::platform
