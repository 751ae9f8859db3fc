#pragma once

// The records of vpnms.thrift read at test time, and a writer that encodes any of them with
// every field carrying a distinct value straight through the protocol, independently of the
// generated code. Decoding such bytes with the generated record and encoding the record again
// shows whether every field (id, type, value, presence) survives.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <thrift/protocol/TProtocol.h>

namespace orvalen::test {

struct IdlType {
    enum class Kind { kByte, kI32, kI64, kDouble, kBool, kString, kList, kStruct };
    Kind kind = Kind::kString;
    std::string structName;            // kStruct
    std::shared_ptr<IdlType> element;  // kList
};

struct IdlField {
    int16_t id = 0;
    std::string presence;  // "required", "optional" or empty
    IdlType type;
    std::string name;
};

struct IdlRecord {
    std::string name;
    std::vector<IdlField> fields;  // in the order of the definition
};

using IdlRecords = std::map<std::string, IdlRecord>;

// Parses the struct definitions of the interface definition file; throws on what it cannot read.
IdlRecords LoadIdlRecords(const std::string& path);

// The file the build generates the records from.
const IdlRecords& VpnmsRecords();

apache::thrift::protocol::TType WireType(const IdlType& type);

// Writes record `name` with every field set, in ascending id order, except the ids in omit
// (top level only). Values depend on the field id and on seed, so two fields never look alike.
void WriteFilledRecord(apache::thrift::protocol::TProtocol& out, const IdlRecords& records,
                       const std::string& name, const std::set<int16_t>& omit = {}, int seed = 0);

// The same, as bytes of the binary protocol.
std::string FilledRecordBytes(const std::string& name, const std::set<int16_t>& omit = {});

// Field ids and wire types of the top-level fields of one encoded record, in wire order.
std::vector<std::pair<int16_t, apache::thrift::protocol::TType>> TopLevelFields(
    const std::string& recordBytes);

}  // namespace orvalen::test
