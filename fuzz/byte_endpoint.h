#pragma once

// The far end of a connection as bytes: what it sends is a given string, read once; what it is
// sent is kept (or dropped). The fuzz targets put it under the real wire stacks in place of a
// socket, so a reply or request is read exactly as from the network.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TVirtualTransport.h>

namespace orvalen::fuzz {

class ByteEndpoint : public apache::thrift::transport::TVirtualTransport<ByteEndpoint> {
  public:
    ByteEndpoint(std::string_view incoming, std::shared_ptr<apache::thrift::TConfiguration> config)
        : TVirtualTransport(std::move(config)), incoming_(incoming) {}

    bool isOpen() const override { return open_; }
    bool peek() override { return open_ && !incoming_.empty(); }
    void open() override { open_ = true; }
    void close() override { open_ = false; }

    // 0 at the end, as a socket whose peer closed it.
    uint32_t read(uint8_t* buf, uint32_t len) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, incoming_.size()));
        std::memcpy(buf, incoming_.data(), n);
        incoming_.remove_prefix(n);
        return n;
    }
    void write(const uint8_t* buf, uint32_t len) {
        if (keepWritten_) {
            written_.append(reinterpret_cast<const char*>(buf), len);
        }
    }

    void KeepWritten(bool keep) { keepWritten_ = keep; }
    std::string TakeWritten() { return std::exchange(written_, std::string()); }
    // Bytes queued for reading after what is left.
    void AddIncoming(std::string bytes) {
        pending_ = std::string(incoming_) + bytes;
        incoming_ = pending_;
    }

  private:
    std::string_view incoming_;
    std::string pending_;
    std::string written_;
    bool keepWritten_ = false;
    bool open_ = true;
};

}  // namespace orvalen::fuzz
