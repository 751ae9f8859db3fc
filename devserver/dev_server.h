#pragma once

// orvalen-devserver as a library: a real management server (Apache Thrift's threaded server,
// framed transport, binary protocol) serving a ServiceData, for development, the demo and the
// tests.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devserver/data_model.h"
#include "devserver/faults.h"
#include "devserver/service_state.h"

namespace apache::thrift::server {
class TThreadedServer;
}
namespace apache::thrift::protocol {
class TProtocolFactory;
}
namespace apache::thrift::transport {
class TTransportFactory;
}

namespace orvalen::devserver {

inline constexpr int kDefaultPort = 3334;

// How the server reads a connection's requests: framed transport, and the binary protocol with
// the same bounds as the client's, so that a peer cannot make the server allocate without limit.
std::shared_ptr<apache::thrift::transport::TTransportFactory> MakeRequestTransportFactory();
std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeRequestProtocolFactory();

class DevServer {
  public:
    struct Options {
        std::string listenAddress = "127.0.0.1";
        int port = kDefaultPort;  // 0 picks a free port
        bool log = true;          // one line per call on standard output
    };

    DevServer(ServiceData data, Options options);
    // Stops the server if it still runs.
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Listens and starts serving; returns once connections are accepted. False with a message
    // when it cannot listen.
    bool Start(std::string& error);
    // Stops accepting, ends the open connections and waits for them.
    void Stop();

    // The port it listens on (the chosen one when started with 0).
    int Port() const { return port_; }

    // Faults per method, as on the command line ("code=5,delay=300,close,count=1").
    void SetFault(const std::string& method, const Fault& fault);
    void ClearFaults();
    // Ends the user's sessions as if the account had signed in elsewhere; returns how many.
    int EndSessionsOf(const std::string& userName);

    ServiceState& State() { return *state_; }

  private:
    Options options_;
    std::shared_ptr<ServiceState> state_;
    std::shared_ptr<apache::thrift::server::TThreadedServer> server_;
    std::thread thread_;
    int port_ = 0;

    std::mutex startMutex_;
    std::condition_variable started_;
    enum class Phase { kIdle, kStarting, kServing, kFailed } phase_ = Phase::kIdle;
    std::string startError_;
};

}  // namespace orvalen::devserver
