#pragma once

// Reply bytes for the fake server and decoding of the requests it recorded.

#include <string>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocol.h>

#include "rpc/wire.h"
#include "tests/support/fake_server.h"

namespace orvalen::test {

namespace proto = apache::thrift::protocol;

// The framed reply of method whose result (field 0) is record.
template <typename Record>
std::string StructReply(const std::string& method, const Record& record) {
    rpc::MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeMessageBegin(method, proto::T_REPLY, 0);
    out.writeStructBegin("result");
    out.writeFieldBegin("success", proto::T_STRUCT, 0);
    record.write(&out);
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
    return Frame(wire.Bytes());
}

// The framed reply of method whose result record is given as raw bytes (for records a correct
// writer cannot produce, such as ones that lack a field that is always written).
inline std::string RawStructReply(const std::string& method, const std::string& recordBytes) {
    rpc::MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeMessageBegin(method, proto::T_REPLY, 0);
    out.writeStructBegin("result");
    out.writeFieldBegin("success", proto::T_STRUCT, 0);
    const std::string head = wire.Bytes();
    return Frame(head + recordBytes + std::string(1, '\0'));
}

// Writes one record field by field: Fields(wire) adds fields with the protocol's calls.
template <typename Fields>
std::string RecordBytes(Fields&& fields) {
    rpc::MemoryWire wire;
    wire.protocol->writeStructBegin("record");
    fields(*wire.protocol);
    wire.protocol->writeFieldStop();
    wire.protocol->writeStructEnd();
    return wire.Bytes();
}

// The framed reply of a method whose result is a byte.
inline std::string ByteReply(const std::string& method, int8_t value) {
    rpc::MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeMessageBegin(method, proto::T_REPLY, 0);
    out.writeStructBegin("result");
    out.writeFieldBegin("success", proto::T_BYTE, 0);
    out.writeByte(value);
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
    return Frame(wire.Bytes());
}

// The framed exception reply the server sends when a call fails on its side.
inline std::string ExceptionReply(const std::string& method) {
    rpc::MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeMessageBegin(method, proto::T_EXCEPTION, 0);
    apache::thrift::TApplicationException("internal error").write(&out);
    out.writeMessageEnd();
    return Frame(wire.Bytes());
}

// A reply message whose result record is empty (no field 0).
inline std::string EmptyResultReply(const std::string& method) {
    rpc::MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeMessageBegin(method, proto::T_REPLY, 0);
    out.writeStructBegin("result");
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
    return Frame(wire.Bytes());
}

// The method name of a recorded request payload.
inline std::string RequestMethod(const std::string& payload) {
    rpc::MemoryWire wire(payload);
    std::string name;
    proto::TMessageType type;
    int32_t seqid = 0;
    wire.protocol->readMessageBegin(name, type, seqid);
    return name;
}

// The argument record of a recorded request payload (Args is the generated *_args class).
template <typename Args>
Args DecodeRequest(const std::string& payload) {
    rpc::MemoryWire wire(payload);
    std::string name;
    proto::TMessageType type;
    int32_t seqid = 0;
    wire.protocol->readMessageBegin(name, type, seqid);
    Args args;
    args.read(wire.protocol.get());
    return args;
}

}  // namespace orvalen::test
