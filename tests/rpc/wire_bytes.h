#pragma once

// Small builders for hand-written protocol bytes in tests.

#include <cstdint>
#include <string>

#include "rpc/wire.h"
#include "tests/support/fake_server.h"

namespace orvalen::test {

inline std::string I32(uint32_t value) {
    return BigEndian32(value);
}

inline std::string Str(const std::string& text) {
    return I32(static_cast<uint32_t>(text.size())) + text;
}

// A field header: type byte and 16-bit id.
inline std::string FieldHeader(uint8_t type, int16_t id) {
    const auto uid = static_cast<uint16_t>(id);
    return std::string{static_cast<char>(type), static_cast<char>(uid >> 8),
                       static_cast<char>(uid & 0xff)};
}

inline const std::string kStop(1, '\0');

// The strict message header: version 1 with the message type, name, sequence id.
inline std::string MessageHeader(uint8_t messageType, const std::string& name, int32_t seqid) {
    return I32(0x80010000u | messageType) + Str(name) + I32(static_cast<uint32_t>(seqid));
}

// A reply record whose field 0 holds the encoded record.
template <typename Record>
std::string ResultRecord(const Record& record) {
    rpc::MemoryWire wire;
    record.write(wire.protocol.get());
    return FieldHeader(apache::thrift::protocol::T_STRUCT, 0) + wire.Bytes() + kStop;
}

}  // namespace orvalen::test
