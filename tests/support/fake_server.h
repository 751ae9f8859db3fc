#pragma once

// A byte-level stand-in for the management server, for protocol cases a correct server cannot
// produce. It listens on 127.0.0.1 on an ephemeral port, reads framed requests, records them,
// and answers each with the next scripted action: raw bytes (sent as given, so they may be a
// malformed or partial frame), bytes trickled out slowly, silence, or closing the connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::test {

class FakeServer {
  public:
    struct Action {
        enum class Kind { kSend, kTrickle, kSilent, kClose };
        Kind kind = Kind::kClose;
        std::string bytes;                 // kSend, kTrickle
        size_t chunkBytes = 1;             // kTrickle: bytes per write
        std::chrono::milliseconds gap{0};  // kTrickle: pause between writes
    };

    // Binds and starts accepting; throws std::runtime_error when it cannot listen.
    FakeServer();
    // Stops, closing every connection (a client waiting on one sees the connection end).
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return port_; }

    // Scripts the answer to the next request (requests are answered in arrival order, across
    // connections). Without a scripted answer a request is answered by the fallback, which by
    // default closes the connection.
    void Answer(std::string bytes);
    // Sends bytes in chunks of chunkBytes with a pause of gap before each.
    void AnswerTrickled(std::string bytes, size_t chunkBytes, std::chrono::milliseconds gap);
    // Reads the request and never replies; the connection stays open until the client closes it.
    void AnswerSilently();
    // Closes the connection right after reading the request.
    void AnswerByClosing();
    // The answer for requests beyond the script (repeated for each).
    void SetFallback(Action action);

    // Payloads of the request frames received so far (without the 4-byte length), in order.
    std::vector<std::string> Requests() const;
    // Waits until at least count requests have arrived; false when timeout passes first.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far.
    size_t ConnectionCount() const;

  private:
    void AcceptLoop();
    void Serve(int fd);
    Action NextAction();
    // Waits until fd is ready for events; false once the server is told to stop.
    bool WaitReady(int fd, short events);
    bool ReadExactly(int fd, void* data, size_t size);
    bool WriteAll(int fd, const char* data, size_t size);
    bool Pause(std::chrono::milliseconds gap);

    int listenFd_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;  // a pipe whose write end is closed on stop, waking every poll
    int wakeWrite_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::deque<Action> script_;
    Action fallback_;
    std::vector<std::string> requests_;
    size_t connectionCount_ = 0;
    bool stopping_ = false;

    std::vector<std::thread> handlers_;  // guarded by mutex_
    std::thread acceptThread_;
};

// Builders for reply bytes.
std::string BigEndian32(uint32_t value);
// The 4-byte big-endian length followed by payload.
std::string Frame(const std::string& payload);

}  // namespace orvalen::test
