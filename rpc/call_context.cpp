#include "rpc/call_context.h"

#include <algorithm>
#include <utility>

#include <thrift/transport/TTransportException.h>

namespace orvalen {

using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

DeadlineSocket::DeadlineSocket(std::shared_ptr<TSocket> socket, int connectTimeoutMs,
                               int ioTimeoutMs)
    : TVirtualTransport(socket->getConfiguration()),
      socket_(std::move(socket)),
      connectTimeoutMs_(connectTimeoutMs),
      ioTimeoutMs_(ioTimeoutMs) {}

int DeadlineSocket::boundedTimeoutMs(int limitMs) const {
    if (deadline_ == Clock::time_point::max()) {
        return limitMs;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
        throw TTransportException(TTransportException::TIMED_OUT, "call deadline passed");
    }
    // A time-out of 0 means "wait for ever" to the socket, so a set limit stays at least 1 ms.
    return limitMs <= 0 ? static_cast<int>(std::min<long long>(left, 1 << 30))
                        : static_cast<int>(std::min<long long>(left, limitMs));
}

bool DeadlineSocket::isOpen() const {
    return socket_->isOpen();
}

bool DeadlineSocket::peek() {
    return socket_->peek();
}

void DeadlineSocket::open() {
    if (socket_->isOpen()) {
        return;
    }
    socket_->setConnTimeout(boundedTimeoutMs(connectTimeoutMs_));
    socket_->open();
}

void DeadlineSocket::close() {
    socket_->close();
}

void DeadlineSocket::flush() {
    socket_->flush();
}

uint32_t DeadlineSocket::read(uint8_t* buf, uint32_t len) {
    socket_->setRecvTimeout(boundedTimeoutMs(ioTimeoutMs_));
    return socket_->read(buf, len);
}

void DeadlineSocket::write(const uint8_t* buf, uint32_t len) {
    socket_->setSendTimeout(boundedTimeoutMs(ioTimeoutMs_));
    socket_->write(buf, len);
}

const std::string DeadlineSocket::getOrigin() const {
    return socket_->getOrigin();
}

CallContext::CallContext(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                         std::chrono::milliseconds callDeadline)
    : callDeadline_(callDeadline) {
    // The socket comes from the one wire stack, with its time-outs set; it is then wrapped so
    // that the deadline bounds it too, and the stack is built over the wrapper.
    const rpc::CallStack plain =
        rpc::MakeSocketCallStack(host, port, connectTimeoutMs, ioTimeoutMs);
    socket_ = std::make_shared<DeadlineSocket>(std::static_pointer_cast<TSocket>(plain.endpoint),
                                               connectTimeoutMs, ioTimeoutMs);
    stack_ = rpc::MakeCallStack(socket_);
}

CallContext::~CallContext() {
    close();
}

void CallContext::beginCall() {
    // No deadline when none is given (socket time-outs of 0 wait for ever, too).
    socket_->setDeadline(callDeadline_.count() > 0 ? DeadlineSocket::Clock::now() + callDeadline_
                                                   : DeadlineSocket::Clock::time_point::max());
}

void CallContext::open() {
    stack_.transport->open();
}

void CallContext::close() noexcept {
    try {
        stack_.transport->close();
    } catch (...) {
        // Closing a broken connection may fail; there is nothing left to release.
    }
}

}  // namespace orvalen
