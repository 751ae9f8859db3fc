#pragma once

// The development server's HTTP side: serves update files from a folder at /updates/NAME, with
// byte ranges (honouring If-Range against the file's ETag or Last-Modified), and with faults for
// the tests and the demo (a stall, a cut after N bytes, a range ignored, an error page, a redirect,
// a slow line, a body without a length, no validators).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orvalen::devserver {

struct HttpFault {
    std::int64_t stallAfter = -1;  // send this many bytes of the body, then nothing more
    std::int64_t cutAfter = -1;    // send this many bytes of the body, then close the connection
    bool ignoreRange = false;      // answer 200 with the whole file whatever range was asked
    int errorStatus = 0;           // answer this status with an error page
    bool redirect = false;         // answer 302 to the same file (to redirectTo when set)
    std::string redirectTo;
    std::int64_t bytesPerSecond = 0;  // send the body no faster than this
    bool noLength = false;            // send the body chunked, without a Content-Length
    bool noValidator = false;         // send neither ETag nor Last-Modified
    int count = 0;                    // applies to this many requests, then ends; 0 = every one
};

// Parses "stall-after=N", "cut-after=N", "ignore-range", "error=STATUS", "redirect",
// "redirect-to=URL", "rate=BYTES_PER_SECOND", "no-length", "no-validator", "count=N",
// comma-separated, any subset.
std::optional<HttpFault> ParseHttpFault(const std::string& text, std::string& error);

class UpdateHttpServer {
  public:
    struct Options {
        std::string listenAddress = "127.0.0.1";
        int port = 0;        // 0 picks a free port
        std::string folder;  // the update files
        bool log = true;     // one line per request on standard output
    };

    explicit UpdateHttpServer(Options options);
    ~UpdateHttpServer();
    UpdateHttpServer(const UpdateHttpServer&) = delete;
    UpdateHttpServer& operator=(const UpdateHttpServer&) = delete;

    // Listens and serves on a thread of its own; false with a message when it cannot listen.
    bool Start(std::string& error);
    // Ends stalled answers, stops listening and waits for the serving thread.
    void Stop();

    int Port() const { return port_; }
    // The address of a file of the folder: http://ADDRESS:PORT/updates/NAME.
    std::string UrlOf(const std::string& fileName) const;

    void SetFault(const HttpFault& fault);
    void ClearFault();

    // What the last request for a file asked for: its Range and If-Range headers ("" when none).
    std::string LastRange() const;
    std::string LastIfRange() const;
    int RequestCount() const { return requests_.load(); }

  private:
    std::optional<HttpFault> TakeFault();
    bool Stopping() const { return stopping_.load(); }

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};

    mutable std::mutex mutex_;
    std::optional<HttpFault> fault_;
    std::string lastRange_;
    std::string lastIfRange_;
};

}  // namespace orvalen::devserver
