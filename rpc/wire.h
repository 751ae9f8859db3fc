#pragma once

// The wire stack of one call to the management server, shared by the client and the tests:
// TCP socket -> framed transport -> binary protocol -> generated client stub.

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "VpnManagerMainServer.h"

namespace orvalen::rpc {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;

// How much a reply may make the client allocate. With Thrift's defaults a hostile or broken
// peer can claim huge sizes: a 4-byte frame header makes the framed transport allocate up to
// 16 MB, a string header makes the protocol resize a string to 2 GB when its bytes are not in
// the frame, and a list header makes generated code resize a vector (of records of up to
// 1.4 KB each) to any length before a single element arrives. The largest real reply, a page
// of 100 full server records, is about 100 KB and no real list comes near the container
// bound, so these limits only stop bad replies, which then fail as Thrift exceptions.
struct WireLimits {
    // One frame, the whole reply; checked against the frame header before anything is allocated.
    static constexpr int kMaxFrameBytes = 4 * 1024 * 1024;
    // Thrift 0.17's framed transport counts string bytes against this over its whole life, never
    // per frame, so it is no per-reply bound: a list fetched page by page over one stack would
    // hit a tight value. It stays at Thrift's default (100 MB); kMaxFrameBytes bounds a reply.
    static constexpr int kMaxMessageBytes = TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
    // One string; a real one (names, addresses, certificates) is at most a few KB.
    static constexpr int32_t kMaxStringBytes = 1024 * 1024;
    // Elements of one list; the worst vector resize is 16384 x 1.4 KB, about 23 MB.
    static constexpr int32_t kMaxContainerElements = 16384;
    // Nesting of records in one write or read; deeper writes fail with the depth-limit error.
    static constexpr int kMaxNestingDepth = 64;
};

// The configuration every transport of the stack gets (frame size and nesting limits).
std::shared_ptr<TConfiguration> MakeWireConfiguration();

// The binary protocol every call uses, over any transport: strict writing (versioned message
// header), lenient reading (the old unversioned reply form is accepted), bounded sizes.
std::shared_ptr<TBinaryProtocol> MakeWireProtocol(std::shared_ptr<TTransport> transport);

// The framed transport of the stack, bounded by the wire limits, over an endpoint transport.
std::shared_ptr<TFramedTransport> MakeFramedTransport(std::shared_ptr<TTransport> endpoint);

// One call's stack. Members are released in reverse order, the client first.
struct CallStack {
    std::shared_ptr<TTransport> endpoint;  // the socket, or a memory buffer in tests
    std::shared_ptr<TFramedTransport> transport;
    std::shared_ptr<TBinaryProtocol> protocol;
    std::shared_ptr<vpnms::VpnManagerMainServerClient> client;
};

// Socket to host:port with the connect time-out and the send and receive time-outs (ms) set.
// Nothing connects until transport->open().
CallStack MakeSocketCallStack(const std::string& host, int port, int connectTimeoutMs,
                              int ioTimeoutMs);

// The same stack over any endpoint transport (for example a TMemoryBuffer holding reply frames).
CallStack MakeCallStack(std::shared_ptr<TTransport> endpoint);

// A protocol over a growing memory buffer, for encoding and decoding records without framing.
// Like the framed transport it counts string bytes read over its life against kMaxMessageBytes,
// so take a fresh one per record rather than refilling one many times.
struct MemoryWire {
    std::shared_ptr<TMemoryBuffer> buffer;
    std::shared_ptr<TBinaryProtocol> protocol;

    // Starts with a copy of bytes to read (or empty, to write).
    explicit MemoryWire(const std::string& bytes = std::string());

    // Everything written and not yet read.
    std::string Bytes() const;
};

}  // namespace orvalen::rpc
