#pragma once

// One operation's own connection to the management server: the wire stack over a socket whose
// every connect, send and receive is also bounded by the deadline of the call in progress.
// Never shared between operations or threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TVirtualTransport.h>

#include "rpc/wire.h"

namespace orvalen {

// The socket of a call context. A per-receive time-out alone lets a server that trickles its
// reply a byte at a time hold a call for ever; here each socket operation may wait at most its
// own time-out and never past the deadline, after which it fails as a time-out.
class DeadlineSocket : public apache::thrift::transport::TVirtualTransport<DeadlineSocket> {
  public:
    using Clock = std::chrono::steady_clock;

    DeadlineSocket(std::shared_ptr<apache::thrift::transport::TSocket> socket, int connectTimeoutMs,
                   int ioTimeoutMs);

    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    bool isOpen() const override;
    bool peek() override;
    void open() override;
    void close() override;
    void flush() override;
    uint32_t read(uint8_t* buf, uint32_t len);
    void write(const uint8_t* buf, uint32_t len);
    const std::string getOrigin() const override;

  private:
    // The smaller of limitMs and the time left; throws a time-out when none is left.
    int boundedTimeoutMs(int limitMs) const;

    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
    int connectTimeoutMs_;
    int ioTimeoutMs_;
    Clock::time_point deadline_ = Clock::time_point::max();
};

class CallContext {
  public:
    // callDeadline bounds each call made through this context, from beginCall() to its reply;
    // 0 sets no bound.
    CallContext(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                std::chrono::milliseconds callDeadline);
    // Closes the connection (also after a failure).
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // Starts the clock of the next call (its connect, if needed, its request and its reply).
    void beginCall();
    // Connects; nothing happens while the connection is still open.
    void open();
    // Closes; never throws.
    void close() noexcept;

    vpnms::VpnManagerMainServerClient& client() { return *stack_.client; }

  private:
    std::chrono::milliseconds callDeadline_;
    std::shared_ptr<DeadlineSocket> socket_;
    rpc::CallStack stack_;
};

}  // namespace orvalen
