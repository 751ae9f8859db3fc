#pragma once

// A program started as a user starts it (its executable, its environment), whose standard output
// and error a test reads line by line while it runs.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::test {

class RunningProgram {
  public:
    RunningProgram() = default;
    // Ends the program (SIGTERM, then SIGKILL after a bound) if it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Starts program with args; environment is the test's own with the given variables set.
    // withInput: its standard input is a pipe WriteLine writes to (else /dev/null). errorFile:
    // where its standard error goes (empty: into the lines, with its standard output).
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, std::string& why,
               bool withInput = false, const std::string& errorFile = {});
    // Closes the program's standard input (it reads the end of it).
    void CloseInput();
    // Waits for the program to end by itself; its exit code, or nullopt when it did not end
    // within timeout (it then still runs) or was ended by a signal.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // Writes one line to the program's standard input; false when it has none or it is closed.
    bool WriteLine(const std::string& line);
    // The process id while it runs (0 before Start and after Stop).
    pid_t Pid() const { return pid_; }

    // The index of the first line at or after `from` that contains text, waiting for it up to
    // timeout; nullopt if it does not come (or the program ends first).
    std::optional<std::size_t> WaitForLine(const std::string& text, std::size_t from,
                                           std::chrono::milliseconds timeout);
    // The same for the first line that the predicate accepts.
    std::optional<std::size_t> WaitForLine(const std::function<bool(const std::string&)>& accept,
                                           std::size_t from, std::chrono::milliseconds timeout);

    // Every line so far, and how many there are.
    std::vector<std::string> Lines() const;
    // When each line arrived, in the order of Lines().
    std::vector<std::chrono::steady_clock::time_point> LineTimes() const;
    std::size_t LineCount() const;
    // The output so far as one text, for a failure message.
    std::string Output() const;

    // Sends SIGTERM and waits for the end (SIGKILL after timeout); the exit status as waitpid
    // gives it, or nullopt when it had to be killed.
    std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running() const;

  private:
    void ReadOutput(int fd);

    pid_t pid_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> lineTimes_;
    int input_ = -1;
    bool ended_ = false;
};

}  // namespace orvalen::test
