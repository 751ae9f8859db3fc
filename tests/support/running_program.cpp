/*
 * Runs a child program and collects its output line by line while the test goes on. Start spawns
 * the child and a reader thread, which moves text from a pipe into lines_ and lineTimes_ under
 * mutex_ and signals changed_, on which WaitForLine sleeps. WaitExit and Stop collect the child,
 * join the reader and set pid_ to 0, the mark for no running child. The pid and the input
 * descriptor are not covered by the mutex, so control calls belong on one thread.
 */
#include "tests/support/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvalen::test {

// Stop also joins reader_, which matters because destroying a joinable std::thread ends the
// process.
RunningProgram::~RunningProgram() {
    Stop(std::chrono::seconds(5));
}

bool RunningProgram::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, std::string& why,
                           bool withInput, const std::string& errorFile) {
    // Inherited variables are kept unless environment names them. With A=1 and B=3 inherited and
    // A=2 given, the child gets B=3 and A=2, with no duplicate A.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (environment.count(name) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : environment) {
        env.push_back(name + "=" + value);
    }
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The pointers refer into argvText, and those of envp into env. Both vectors must stay
    // unchanged until posix_spawn returns, since growing them could move the strings.
    std::vector<char*> argv;
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // O_CLOEXEC keeps these descriptors out of other children; a stray copy of the write end would
    // stop the reader from seeing the end of the output. The copies made by dup2 for the child do
    // not carry the flag.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = "no pipe";
        return false;
    }
    int inputFds[2] = {-1, -1};
    if (withInput && ::pipe2(inputFds, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        why = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Without an errorFile, standard error shares the output pipe, so both streams end up in
    // lines_. Otherwise it is appended to the file.
    if (errorFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent next closes its copies of the child's pipe ends. A pipe reports its end only when
    // the last write descriptor is closed, so keeping fds[1] would leave the reader blocked for
    // good.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (withInput) {
        ::close(inputFds[0]);
        input_ = inputFds[1];
    }
    // posix_spawn returns the error number itself and does not report through errno. pid_ is reset
    // because its content is unspecified after a failure.
    if (spawned != 0) {
        ::close(fds[0]);
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        pid_ = 0;
        why = program + ": " + std::strerror(spawned);
        return false;
    }
    // The thread takes over the read end and closes it in ReadOutput.
    reader_ = std::thread([this, fd = fds[0]] { ReadOutput(fd); });
    return true;
}

void RunningProgram::CloseInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Empty when nothing is running, when time runs out, or when a signal ended the child; after a
// time-out the child runs on and can be waited for again. The value is the decoded exit code,
// unlike the raw wait status from Stop: on Linux, exit code 3 is 3 here and 768 there.
std::optional<int> RunningProgram::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once collected, the pid may be given to another process, so it must not be signalled
            // again. Joining the reader then makes sure that lines_ holds the full output when
            // this returns.
            pid_ = 0;
            if (reader_.joinable()) {
                reader_.join();
            }
            CloseInput();
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A read can end in the middle of a line, so the rest waits in partial: "ab\ncd" followed by "\n"
// gives "ab" first and "cd" after the second read.
void RunningProgram::ReadOutput(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline = 0;
        std::vector<std::string> complete;
        while ((newline = partial.find('\n')) != std::string::npos) {
            complete.push_back(partial.substr(0, newline));
            partial.erase(0, newline + 1);
        }
        if (!complete.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.insert(lines_.end(), complete.begin(), complete.end());
            // Gives the new entries one shared time and keeps lineTimes_ as long as lines_, so the
            // same index fits both.
            lineTimes_.resize(lines_.size(), std::chrono::steady_clock::now());
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Output that ends without a newline still counts as a last line.
    if (!partial.empty()) {
        lines_.push_back(partial);
        lineTimes_.push_back(std::chrono::steady_clock::now());
    }
    // Set under the same lock as the last line, so a waiter that sees ended_ also sees all the
    // lines.
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::size_t> RunningProgram::WaitForLine(const std::string& text, std::size_t from,
                                                       std::chrono::milliseconds timeout) {
    return WaitForLine(
        [&text](const std::string& line) { return line.find(text) != std::string::npos; }, from,
        timeout);
}

// Returns an index into lines_, so passing that index plus one as from continues the search after
// the match. accept runs with mutex_ held and must not call methods that lock it, such as Lines or
// Output.
std::optional<std::size_t> RunningProgram::WaitForLine(
    const std::function<bool(const std::string&)>& accept, std::size_t from,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            if (accept(lines_[next])) {
                return next;
            }
        }
        // A line may arrive just as the deadline passes; the lock is held again by then, so the
        // rest is looked through once more before giving up. next is kept across waits, so no line
        // is tested twice.
        if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next) {
                if (accept(lines_[next])) {
                    return next;
                }
            }
            return std::nullopt;
        }
    }
}

std::vector<std::string> RunningProgram::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::chrono::steady_clock::time_point> RunningProgram::LineTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lineTimes_;
}

bool RunningProgram::WriteLine(const std::string& line) {
    if (input_ < 0) {
        return false;
    }
    const std::string text = line + "\n";
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from done.
    while (done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t RunningProgram::LineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

// Works on the copy from Lines, so the reader is not held up while the text is joined.
std::string RunningProgram::Output() const {
    std::string text;
    for (const std::string& line : Lines()) {
        text += line + "\n";
    }
    return text;
}

bool RunningProgram::Running() const {
    if (pid_ <= 0) {
        return false;
    }
    // With WNOHANG, waitid also returns 0 when the child has not ended, and si_pid then stays 0.
    // That zero is what tells a running child from an ended one.
    siginfo_t info{};
    // WNOWAIT leaves an ended child to Stop, which collects it.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Closes the input, asks with SIGTERM and checks about every 20 ms until timeout. Returns the raw
// wait status, or nothing when there was no child or it had to be killed.
std::optional<int> RunningProgram::Stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    std::optional<int> result;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result = status;
            break;
        }
        // SIGKILL cannot be ignored, so the blocking wait that follows it collects the child and
        // leaves no zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(20000);
    }
    pid_ = 0;
    if (reader_.joinable()) {
        reader_.join();
    }
    return result;
}

}  // namespace orvalen::test
