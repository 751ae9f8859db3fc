/*
 * Runs a Thrift threaded server on a background thread and reports back to the caller whether it
 * came to listen. Start() builds the socket, the factories and the server, launches the thread,
 * then waits until that thread moves the phase on from starting, with the phase, port and error
 * text written under one mutex. Connections have a handler each but share one ServiceState, so
 * faults and session endings set from outside reach calls on open connections. Stop() wakes
 * waiting calls through that state before it stops the server and joins the thread.
 */
#include "devserver/dev_server.h"

#include <functional>
#include <utility>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include "devserver/handler.h"
#include "rpc/wire.h"

namespace orvalen::devserver {

namespace {

using apache::thrift::TConnectionInfo;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TServerSocket;

// A connection that sends nothing for this long is dropped, so idle peers do not hold threads.
constexpr int kIdleConnectionMs = 60000;
// Connections served at once; further ones wait to be accepted.
constexpr int64_t kMaxConnections = 256;

// One handler per connection, so that a fault can close its own connection.
class HandlerFactory : public vpnms::VpnManagerMainServerIfFactory {
  public:
    explicit HandlerFactory(std::shared_ptr<ServiceState> state) : state_(std::move(state)) {}

    // Thrift takes the raw pointer and gives it back through releaseHandler() when the connection
    // ends, so the delete there is the matching half of this new. The transport passed here is the
    // one a close fault shuts.
    vpnms::VpnManagerMainServerIf* getHandler(const TConnectionInfo& connection) override {
        return new ServiceHandler(state_, connection.transport);
    }
    void releaseHandler(vpnms::VpnManagerMainServerIf* handler) override { delete handler; }

  private:
    std::shared_ptr<ServiceState> state_;
};

// Frames bounded like the client's (Thrift's own factory allows 16 MB a frame, allocated as soon
// as a 4-byte header claims it, on each of the connections served at once).
class BoundedFramedTransportFactory : public apache::thrift::transport::TTransportFactory {
  public:
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> endpoint) override {
        return rpc::MakeFramedTransport(std::move(endpoint));
    }
};

// Tells Start() that the socket listens (or that serving ended before it could).
class ReadySignal : public TServerEventHandler {
  public:
    explicit ReadySignal(std::function<void()> ready) : ready_(std::move(ready)) {}
    void preServe() override { ready_(); }

  private:
    std::function<void()> ready_;
};

}  // namespace

std::shared_ptr<apache::thrift::transport::TTransportFactory> MakeRequestTransportFactory() {
    return std::make_shared<BoundedFramedTransportFactory>();
}

std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeRequestProtocolFactory() {
    // Reading is lenient, so messages without the protocol's version word are accepted too, while
    // replies carry it.
    return std::make_shared<TBinaryProtocolFactory>(rpc::WireLimits::kMaxStringBytes,
                                                    rpc::WireLimits::kMaxContainerElements,
                                                    /*strict_read=*/false, /*strict_write=*/true);
}

// options_ is declared before state_ in the class and so is initialised first; that is why
// options_.log can be read here after options was moved.
DevServer::DevServer(ServiceData data, Options options)
    : options_(std::move(options)),
      state_(std::make_shared<ServiceState>(std::move(data), options_.log)) {}

DevServer::~DevServer() {
    Stop();
}

// Works once per object: no path sets the phase back to kIdle, so a call after a failure or after
// Stop() is refused as well.
bool DevServer::Start(std::string& error) {
    std::unique_lock<std::mutex> lock(startMutex_);
    if (phase_ != Phase::kIdle) {
        error = "already started";
        return false;
    }
    auto socket = std::make_shared<TServerSocket>(options_.listenAddress, options_.port);
    socket->setRecvTimeout(kIdleConnectionMs);
    socket->setSendTimeout(kIdleConnectionMs);
    server_ = std::make_shared<TThreadedServer>(
        std::make_shared<vpnms::VpnManagerMainServerProcessorFactory>(
            std::make_shared<HandlerFactory>(state_)),
        socket, MakeRequestTransportFactory(), MakeRequestProtocolFactory());
    server_->setConcurrentClientLimit(kMaxConnections);
    // Runs on the serving thread once the socket listens, which is when a port requested as 0 has
    // its real number. It takes the mutex so that port_ and phase_ are both in place before
    // Start() wakes.
    server_->setServerEventHandler(std::make_shared<ReadySignal>([this, socket] {
        std::lock_guard<std::mutex> guard(startMutex_);
        port_ = socket->getPort();
        phase_ = Phase::kServing;
        started_.notify_all();
    }));

    // Set before the thread exists and with the mutex held, so the thread cannot report an outcome
    // that this line would then overwrite.
    phase_ = Phase::kStarting;
    thread_ = std::thread([this] {
        try {
            server_->serve();
        } catch (const std::exception& e) {
            // This guard ends with the catch block, which lets the code below lock the same
            // non-recursive mutex again. An exception after serving began leaves the phase as it
            // is, since Start() has returned by then.
            std::lock_guard<std::mutex> guard(startMutex_);
            if (phase_ == Phase::kStarting) {
                startError_ = e.what();
                phase_ = Phase::kFailed;
            }
        }
        // Covers a serve() that returns without throwing before it listened; without this Start()
        // would wait forever.
        std::lock_guard<std::mutex> guard(startMutex_);
        if (phase_ == Phase::kStarting) {
            startError_ = "the server ended before it listened";
            phase_ = Phase::kFailed;
        }
        started_.notify_all();
    });
    started_.wait(lock, [this] { return phase_ != Phase::kStarting; });
    if (phase_ == Phase::kFailed) {
        error = "cannot listen on " + options_.listenAddress + ":" + std::to_string(options_.port) +
                ": " + startError_;
        // The thread may still have to take the mutex for its last step, so joining with the lock
        // held could deadlock.
        lock.unlock();
        thread_.join();
        return false;
    }
    return true;
}

void DevServer::Stop() {
    state_->Stop();
    // Not joinable means never started, failed to start or already stopped, so repeated calls do
    // nothing here and server_ is not touched while null.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void DevServer::SetFault(const std::string& method, const Fault& fault) {
    state_->Faults().Set(method, fault);
}

void DevServer::ClearFaults() {
    state_->Faults().Clear();
}

int DevServer::EndSessionsOf(const std::string& userName) {
    return state_->Sessions().EndSessionsOf(userName);
}

}  // namespace orvalen::devserver
