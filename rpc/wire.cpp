/*
 * Builds the layers a call passes through, from the endpoint up: framing, binary protocol, client
 * stub. The socket and in-memory forms draw on the same configuration and protocol makers, so both
 * encode records alike and keep the same limits.
 */
#include "rpc/wire.h"

#include <utility>

namespace orvalen::rpc {

std::shared_ptr<TConfiguration> MakeWireConfiguration() {
    return std::make_shared<TConfiguration>(
        WireLimits::kMaxMessageBytes, WireLimits::kMaxFrameBytes, WireLimits::kMaxNestingDepth);
}

std::shared_ptr<TBinaryProtocol> MakeWireProtocol(std::shared_ptr<TTransport> transport) {
    return std::make_shared<TBinaryProtocol>(std::move(transport), WireLimits::kMaxStringBytes,
                                             WireLimits::kMaxContainerElements,
                                             /*strict_read=*/false, /*strict_write=*/true);
}

std::shared_ptr<TFramedTransport> MakeFramedTransport(std::shared_ptr<TTransport> endpoint) {
    return std::make_shared<TFramedTransport>(std::move(endpoint), MakeWireConfiguration());
}

CallStack MakeCallStack(std::shared_ptr<TTransport> endpoint) {
    CallStack stack;
    stack.endpoint = std::move(endpoint);
    // Each layer is given the one beneath it, so this order cannot change.
    stack.transport = MakeFramedTransport(stack.endpoint);
    stack.protocol = MakeWireProtocol(stack.transport);
    stack.client = std::make_shared<vpnms::VpnManagerMainServerClient>(stack.protocol);
    return stack;
}

CallStack MakeSocketCallStack(const std::string& host, int port, int connectTimeoutMs,
                              int ioTimeoutMs) {
    auto socket = std::make_shared<TSocket>(host, port, MakeWireConfiguration());
    socket->setConnTimeout(connectTimeoutMs);
    socket->setSendTimeout(ioTimeoutMs);
    socket->setRecvTimeout(ioTimeoutMs);
    return MakeCallStack(std::move(socket));
}

// The protocol is built over buffer, which must therefore stay declared before it.
MemoryWire::MemoryWire(const std::string& bytes)
    : buffer(std::make_shared<TMemoryBuffer>(MakeWireConfiguration())),
      protocol(MakeWireProtocol(buffer)) {
    // With no input the buffer stays empty, ready for a record to be written.
    if (!bytes.empty()) {
        buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
    }
}

std::string MemoryWire::Bytes() const {
    // Copies without moving the read position, so asking twice gives the same bytes.
    return buffer->getBufferAsString();
}

}  // namespace orvalen::rpc
