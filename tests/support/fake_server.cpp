/*
 * Runs a TCP server on the loopback address that answers length-prefixed requests with actions
 * queued by a test. One thread accepts connections and starts a handler thread for each; a handler
 * reads a frame, records its payload, takes the next action and carries it out, until the
 * connection ends. The script is shared by all connections, so actions go out in the order in
 * which handlers ask for them, and the fallback serves once the script is empty. The mutex guards
 * the script, the records and the handler list. A pipe that every wait also watches ends all
 * threads on destruction.
 */
#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace orvalen::test {

namespace {

// A request frame larger than this is not a request of this service; the connection is dropped.
constexpr uint32_t kMaxRequestBytes = 64u * 1024 * 1024;

// Reads errno, so it has to be called before any other system call can overwrite it.
std::runtime_error SystemError(const char* what) {
    return std::runtime_error(std::string("FakeServer: ") + what + ": " + std::strerror(errno));
}

}  // namespace

std::string BigEndian32(uint32_t value) {
    const uint32_t be = htonl(value);
    return std::string(reinterpret_cast<const char*>(&be), sizeof(be));
}

// The length counts the payload only, not its own four bytes: "abc" becomes 00 00 00 03 61 62 63.
// Serve expects requests in the same form.
std::string Frame(const std::string& payload) {
    return BigEndian32(static_cast<uint32_t>(payload.size())) + payload;
}

FakeServer::FakeServer() {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        throw SystemError("pipe");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw SystemError("socket");
    }
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The error is built before the descriptors are closed, since close may change errno.
        const auto error = SystemError("listen on 127.0.0.1");
        close(listenFd_);
        close(wakeRead_);
        close(wakeWrite_);
        throw error;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket and the pipe as soon as it runs.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Closing the write end makes the read end readable for every poll that watches it.
    close(wakeWrite_);
    // The accept thread is joined first, so no handler can be added after the list is taken below.
    acceptThread_.join();
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers.swap(handlers_);
    }
    // Joined without holding the mutex: a handler may still need it to record a request or fetch
    // its action, and would otherwise never finish.
    for (auto& handler : handlers) {
        handler.join();
    }
    // These two are closed only now because the threads were polling them until they ended.
    close(listenFd_);
    close(wakeRead_);
}

// Sends the bytes exactly as given, so a test that wants a valid reply wraps it with Frame, and
// one that wants a broken reply can pass anything.
void FakeServer::Answer(std::string bytes) {
    Action action;
    action.kind = Action::Kind::kSend;
    action.bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(action));
}

void FakeServer::AnswerTrickled(std::string bytes, size_t chunkBytes,
                                std::chrono::milliseconds gap) {
    Action action;
    action.kind = Action::Kind::kTrickle;
    action.bytes = std::move(bytes);
    // A chunk size of 0 would keep the sending loop in Serve from ever advancing.
    action.chunkBytes = chunkBytes == 0 ? 1 : chunkBytes;
    action.gap = gap;
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(action));
}

void FakeServer::AnswerSilently() {
    Action action;
    action.kind = Action::Kind::kSilent;
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(action));
}

void FakeServer::AnswerByClosing() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(Action{});
}

void FakeServer::SetFallback(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(action);
}

std::vector<std::string> FakeServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Counts all requests since the server started, not just new ones, and returns at once if there
// are already enough. False means the timeout passed first. A request is counted before its answer
// is sent.
bool FakeServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t FakeServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionCount_;
}

void FakeServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The stop check and the new handler share one lock. If the stop has begun, no handler
        // will own this connection, so it is closed here.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        ++connectionCount_;
        handlers_.emplace_back([this, fd] { Serve(fd); });
    }
}

// A scripted action is used up once, while the fallback is copied and stays for later requests.
FakeServer::Action FakeServer::NextAction() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_.empty()) {
        return fallback_;
    }
    Action action = std::move(script_.front());
    script_.pop_front();
    return action;
}

void FakeServer::Serve(int fd) {
    for (;;) {
        uint32_t header = 0;
        if (!ReadExactly(fd, &header, sizeof(header))) {
            break;
        }
        const uint32_t size = ntohl(header);
        // Checked before the buffer is allocated, so a bad length cannot ask for up to 4 GiB.
        if (size > kMaxRequestBytes) {
            break;
        }
        std::string payload(size, '\0');
        if (!ReadExactly(fd, payload.data(), size)) {
            break;
        }
        {
            // Recorded before the answer goes out, so a client that has its answer will find the
            // request in Requests(). An empty payload is recorded too.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(payload));
        }
        requestArrived_.notify_all();

        const Action action = NextAction();
        bool open = true;
        switch (action.kind) {
            case Action::Kind::kSend:
                open = WriteAll(fd, action.bytes.data(), action.bytes.size());
                break;
            case Action::Kind::kTrickle:
                // The gap comes before every chunk, the first included. Ten bytes in chunks of 4
                // go out as 4, 4 and 2.
                for (size_t at = 0; open && at < action.bytes.size(); at += action.chunkBytes) {
                    const size_t n = std::min(action.chunkBytes, action.bytes.size() - at);
                    open = Pause(action.gap) && WriteAll(fd, action.bytes.data() + at, n);
                }
                break;
            case Action::Kind::kSilent: {
                // Swallow whatever comes until the client closes or the server stops.
                char sink;
                while (ReadExactly(fd, &sink, 1)) {
                }
                open = false;
                break;
            }
            case Action::Kind::kClose:
                open = false;
                break;
        }
        if (!open) {
            break;
        }
    }
    close(fd);
}

// Waits without a time limit until the connection is ready or the server stops. A hang-up or error
// on the connection also returns true; the recv or send that follows then reports it.
bool FakeServer::WaitReady(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The stop wins over a ready connection.
        return fds[1].revents == 0;
    }
}

bool FakeServer::ReadExactly(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitReady(fd, POLLIN)) {
            return false;
        }
        const ssize_t n = recv(fd, at, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer has closed, which fails the read even when part of the data has
        // arrived.
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FakeServer::WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        if (!WaitReady(fd, POLLOUT)) {
            return false;
        }
        // MSG_NOSIGNAL makes a closed peer an error return; otherwise SIGPIPE could end the whole
        // test process. A short write is continued by the loop.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FakeServer::Pause(std::chrono::milliseconds gap) {
    // Handled before poll, where a negative timeout would mean waiting without end.
    if (gap.count() <= 0) {
        return true;
    }
    pollfd wake = {wakeRead_, POLLIN, 0};
    // Woken early only by the stop.
    return poll(&wake, 1, static_cast<int>(gap.count())) == 0;
}

}  // namespace orvalen::test
