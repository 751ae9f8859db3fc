/*
 * Passes one fixed request between two processes of the same user over a Unix stream socket. Start
 * prepares the socket and gives it, with a pipe for stopping, to Impl, whose thread takes peers
 * one at a time: check the user, read the request, run the callback, send the answer. RequestShow
 * is the other end and counts only the exact answer as success. Both ends use the same two texts
 * and the same helpers, so a change to either text changes both sides at once.
 */
#include "platform/show_request.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/single_instance.h"

namespace orvalen::platform {

namespace {

// The whole conversation: the request, and the answer once the window was asked to come back.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kShown = "shown\n";
// How long the listener waits for a connected peer to say what it wants.
constexpr int kPeerReadMs = 1000;

// Refuses a path that does not fit with its terminating zero, since a shortened one would name a
// different socket. With Linux's 108-byte sun_path the longest accepted path has 107 bytes.
bool AddressOf(const std::string& path, sockaddr_un& address) {
    // Clearing the whole structure also supplies the terminating zero, which the copy below leaves
    // out.
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// True also when the peer hung up, because poll reports that unasked; the recv that follows then
// returns 0 or an error and ends the read.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&entry, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Reads up to size bytes, within timeoutMs in all; what arrived.
std::string ReadSome(int fd, std::size_t size, int timeoutMs) {
    std::string text;
    char buffer[16];
    while (text.size() < size && WaitReadable(fd, timeoutMs)) {
        // Asks for no more than is still missing: with 2 of the 5 bytes of the request read, the
        // next call takes at most 3.
        const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - text.size()), 0);
        // End of stream or an error keeps the short text, which then fails the caller's comparison
        // with the full one.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool SendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // With MSG_NOSIGNAL a peer that has already closed gives an error here instead of SIGPIPE,
        // which would end the process by default.
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The user id comes from the kernel's record of the connection, not from anything the peer sends.
// Both the listener and the asker use this check.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
           peer.uid == geteuid();
}

}  // namespace

std::string ShowRequestPath(const std::string& lockName) {
    return InstanceFilePath(lockName, ".show");
}

class ShowRequestListener::Impl {
  public:
    Impl(int listening, int stopRead, int stopWrite, std::string path,
         std::function<void()> onRequest)
        : listening_(listening),
          stopRead_(stopRead),
          stopWrite_(stopWrite),
          path_(std::move(path)),
          onRequest_(std::move(onRequest)) {
        // Started in the body, when the members Run reads have been set.
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: the byte wakes the poll in Run, the join waits for an answer in progress,
    // and only then are the descriptors closed that the thread was using. It must not run from
    // within onRequest, as a thread cannot join itself.
    ~Impl() {
        const char stop = 's';
        while (write(stopWrite_, &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        // Only our own socket: a later instance may have put its own there meanwhile.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && st.st_ino == socketInode_) {
            unlink(path_.c_str());
        }
        close(listening_);
        close(stopRead_);
        close(stopWrite_);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Filled in by Start after construction. It stays 0 when the socket could not be looked up,
    // and the destructor then leaves the path alone.
    ino_t socketInode_ = 0;

  private:
    void Run() {
        pollfd entries[2] = {{listening_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        for (;;) {
            const int rc = poll(entries, 2, -1);
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            // Stop is looked at before new peers, so a connection still waiting at shutdown is not
            // answered.
            if (rc < 0 || (entries[1].revents & POLLIN) != 0) {
                return;
            }
            if ((entries[0].revents & POLLIN) == 0) {
                continue;
            }
            // An accepted socket does not inherit close-on-exec from the listening one, so it is
            // asked for again.
            const int peer = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                Answer(peer);
                close(peer);
            }
        }
    }

    // A peer of another user or with another text gets no answer, only the close in Run;
    // RequestShow reads that as an empty text and returns false.
    void Answer(int peer) {
        if (!PeerIsThisUser(peer) || ReadSome(peer, kRequest.size(), kPeerReadMs) != kRequest) {
            return;
        }
        // The answer goes out only after the callback returns. A slow callback holds up the next
        // peers and the destructor too.
        onRequest_();
        SendAll(peer, kShown);
    }

    int listening_;
    int stopRead_;
    int stopWrite_;
    std::string path_;
    std::function<void()> onRequest_;
    std::thread thread_;
};

std::unique_ptr<ShowRequestListener> ShowRequestListener::Start(const std::string& path,
                                                                std::function<void()> onRequest,
                                                                std::string& why) {
    sockaddr_un address{};
    if (!AddressOf(path, address)) {
        why = "no usable socket path (" + path + ")";
        return nullptr;
    }
    // An earlier run's socket is replaced; anything else at that path is not ours to remove.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            why = path + " is not a socket of this user";
            return nullptr;
        }
        // bind fails on a path that already exists, even when nobody listens there any more.
        unlink(path.c_str());
    }
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) {
        why = std::string("socket: ") + std::generic_category().message(errno);
        return nullptr;
    }
    // 0600 before it listens (not through umask, which is the whole process's); the runtime
    // folder is the user's alone anyway, and each peer's user is checked.
    const bool bound =
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    int stop[2] = {-1, -1};
    // The chain stops at the first failure, so errno belongs to that step. The pipe comes last, so
    // no failure here leaves one to close.
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(listening, 4) != 0 ||
        pipe2(stop, O_CLOEXEC) != 0) {
        why = std::string("listen at ") + path + ": " + std::generic_category().message(errno);
        // Without a successful bind, whatever is at the path was not made here and stays.
        if (bound) {
            unlink(path.c_str());
        }
        close(listening);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(listening, stop[0], stop[1], path, std::move(onRequest));
    if (lstat(path.c_str(), &st) == 0) {
        impl->socketInode_ = st.st_ino;
    }
    return std::unique_ptr<ShowRequestListener>(new ShowRequestListener(std::move(impl)));
}

ShowRequestListener::ShowRequestListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShowRequestListener::~ShowRequestListener() = default;

bool RequestShow(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (!AddressOf(path, address)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The listener must be this user's too: a socket someone else put there is not asked.
    const bool shown =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        PeerIsThisUser(fd) && SendAll(fd, kRequest) &&
        ReadSome(fd, kShown.size(), static_cast<int>(timeout.count())) == kShown;
    close(fd);
    return shown;
}

}  // namespace orvalen::platform
