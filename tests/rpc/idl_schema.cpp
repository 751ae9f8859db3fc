/*
 * Reads struct definitions from an interface file into a map and uses that map to write records
 * filled with computed values. Loading strips comments, splits the text into tokens and walks them
 * once. Writing is a recursion between WriteRecord, which goes through the fields, and WriteValue,
 * which derives a value from a number and returns to WriteRecord for nested structs.
 * TopLevelFields goes the other way and lists what an encoded record holds.
 */
#include "tests/rpc/idl_schema.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rpc/wire.h"

namespace orvalen::test {

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;

namespace {

std::string StripComments(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("//");
        // The newline that getline removed is put back, so the last word of one line and the first
        // of the next stay two tokens.
        out += (at == std::string::npos ? line : line.substr(0, at)) + "\n";
    }
    return out;
}

// Words and the punctuation the definition uses, one token each.
std::vector<std::string> Tokens(const std::string& text) {
    // For example, "1: list<i32> A" gives 1, :, list, <, i32, > and A. A word ends at a space or
    // at punctuation, and punctuation is then stored as its own token.
    std::vector<std::string> tokens;
    std::string word;
    for (const char ch : text) {
        // The cast matters for bytes of non-ASCII text: isspace is undefined for a negative char.
        const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
        const bool punctuation = std::string("{}:<>(),;").find(ch) != std::string::npos;
        if ((space || punctuation) && !word.empty()) {
            tokens.push_back(word);
            word.clear();
        }
        if (punctuation) {
            tokens.emplace_back(1, ch);
        } else if (!space) {
            word += ch;
        }
    }
    // Stores a word that runs up to the end of the text with no delimiter after it.
    if (!word.empty()) {
        tokens.push_back(word);
    }
    return tokens;
}

// Strips "list<" and ">" and parses the rest: "list<i32>" has 9 characters, so substr(5, 3) leaves
// "i32". A name that is not a base type is taken as a struct; whether that struct exists shows
// only when WriteRecord looks it up.
IdlType ParseType(const std::string& text) {
    IdlType type;
    if (text.rfind("list<", 0) == 0 && text.back() == '>') {
        type.kind = IdlType::Kind::kList;
        type.element = std::make_shared<IdlType>(ParseType(text.substr(5, text.size() - 6)));
        return type;
    }
    static const std::map<std::string, IdlType::Kind> kBase = {
        {"i8", IdlType::Kind::kByte},       {"byte", IdlType::Kind::kByte},
        {"i32", IdlType::Kind::kI32},       {"i64", IdlType::Kind::kI64},
        {"double", IdlType::Kind::kDouble}, {"bool", IdlType::Kind::kBool},
        {"string", IdlType::Kind::kString}};
    const auto base = kBase.find(text);
    if (base != kBase.end()) {
        type.kind = base->second;
    } else {
        type.kind = IdlType::Kind::kStruct;
        type.structName = text;
    }
    return type;
}

void WriteValue(TProtocol& out, const IdlRecords& records, const IdlType& type, int value);

void WriteRecord(TProtocol& out, const IdlRecords& records, const std::string& name,
                 const std::set<int16_t>& omit, int seed) {
    const auto record = records.find(name);
    if (record == records.end()) {
        throw std::runtime_error("no record " + name);
    }
    // Sorts a copy, so the loaded record keeps the order of the definition.
    std::vector<IdlField> fields = record->second.fields;
    std::sort(fields.begin(), fields.end(),
              [](const IdlField& a, const IdlField& b) { return a.id < b.id; });
    out.writeStructBegin(name.c_str());
    for (const IdlField& field : fields) {
        if (omit.count(field.id) != 0) {
            continue;
        }
        out.writeFieldBegin(field.name.c_str(), WireType(field.type), field.id);
        // With seed 0, field 2 gets the value 2. If it is a struct, 2 becomes the seed inside it,
        // and its field 3 gets 203.
        WriteValue(out, records, field.type, seed * 100 + field.id);
        out.writeFieldEnd();
    }
    out.writeFieldStop();
    out.writeStructEnd();
}

void WriteValue(TProtocol& out, const IdlRecords& records, const IdlType& type, int value) {
    switch (type.kind) {
        // The result stays between -120 and -1 and so fits a signed byte: 3 gives -4, and 203
        // gives -84.
        case IdlType::Kind::kByte:
            // Negative values show that a byte keeps its sign.
            out.writeByte(static_cast<int8_t>(-(value % 120) - 1));
            break;
        case IdlType::Kind::kI32:
            out.writeI32(-1000000 - value);
            break;
        case IdlType::Kind::kI64:
            // Lies above 32 bits, so a value cut to an i32 on the way would differ.
            out.writeI64((int64_t{1} << 40) + value);
            break;
        case IdlType::Kind::kDouble:
            // A quarter is exact in binary, so the value can be compared without rounding.
            out.writeDouble(value + 0.25);
            break;
        case IdlType::Kind::kBool:
            out.writeBool(true);  // the default is false
            break;
        case IdlType::Kind::kString:
            out.writeString("v" + std::to_string(value) + "-广东");
            break;
        case IdlType::Kind::kList:
            // Two elements with different values show lost or swapped entries: a value of 3 gives
            // 22 and 23.
            out.writeListBegin(WireType(*type.element), 2);
            WriteValue(out, records, *type.element, value * 7 + 1);
            WriteValue(out, records, *type.element, value * 7 + 2);
            out.writeListEnd();
            break;
        // Nested records are written in full, as omit is empty here. A record that contains
        // itself, directly or through a list, would never finish.
        case IdlType::Kind::kStruct:
            WriteRecord(out, records, type.structName, {}, value);
            break;
    }
}

}  // namespace

TType WireType(const IdlType& type) {
    switch (type.kind) {
        case IdlType::Kind::kByte:
            return apache::thrift::protocol::T_BYTE;
        case IdlType::Kind::kI32:
            return apache::thrift::protocol::T_I32;
        case IdlType::Kind::kI64:
            return apache::thrift::protocol::T_I64;
        case IdlType::Kind::kDouble:
            return apache::thrift::protocol::T_DOUBLE;
        case IdlType::Kind::kBool:
            return apache::thrift::protocol::T_BOOL;
        case IdlType::Kind::kString:
            return apache::thrift::protocol::T_STRING;
        case IdlType::Kind::kList:
            return apache::thrift::protocol::T_LIST;
        case IdlType::Kind::kStruct:
            return apache::thrift::protocol::T_STRUCT;
    }
    // Reached only by a kind outside the enumeration.
    return apache::thrift::protocol::T_STOP;
}

IdlRecords LoadIdlRecords(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream content;
    content << file.rdbuf();
    const std::vector<std::string> tokens = Tokens(StripComments(content.str()));

    IdlRecords records;
    size_t at = 0;
    // Gives the current token and moves past it. The reference stays valid because the token list
    // is not changed after this point.
    auto next = [&]() -> const std::string& {
        if (at >= tokens.size()) {
            throw std::runtime_error("unexpected end of " + path);
        }
        return tokens[at++];
    };
    auto expect = [&](const char* token) {
        if (next() != token) {
            throw std::runtime_error(std::string("expected ") + token + " in " + path);
        }
    };
    while (at < tokens.size()) {
        // Tokens outside a struct are passed over one by one, so other definitions in the file do
        // no harm.
        if (tokens[at++] != "struct") {
            continue;
        }
        IdlRecord record;
        record.name = next();
        expect("{");
        // A field is an id, a colon, an optional presence word, a type and a name, with nothing
        // after it. A separator or default value would reach std::stoi as the next id and throw; a
        // missing closing brace makes at() throw.
        while (tokens.at(at) != "}") {
            IdlField field;
            field.id = static_cast<int16_t>(std::stoi(next()));
            expect(":");
            if (tokens.at(at) == "required" || tokens.at(at) == "optional") {
                field.presence = next();
            }
            std::string type = next();
            if (type == "list") {
                expect("<");
                // Joined without spaces, the form ParseType looks for.
                type = "list<" + next() + ">";
                expect(">");
            }
            field.type = ParseType(type);
            field.name = next();
            record.fields.push_back(std::move(field));
        }
        ++at;
        // The name is still intact as the key, since the move happens only in the assignment. A
        // later struct of the same name replaces the earlier one.
        records[record.name] = std::move(record);
    }
    if (records.empty()) {
        throw std::runtime_error("no records in " + path);
    }
    return records;
}

// The file is parsed on the first call and kept; if loading throws, the next call tries again.
const IdlRecords& VpnmsRecords() {
    static const IdlRecords records = LoadIdlRecords(ORVALEN_VPNMS_IDL);
    return records;
}

void WriteFilledRecord(TProtocol& out, const IdlRecords& records, const std::string& name,
                       const std::set<int16_t>& omit, int seed) {
    WriteRecord(out, records, name, omit, seed);
}

std::string FilledRecordBytes(const std::string& name, const std::set<int16_t>& omit) {
    rpc::MemoryWire wire;
    WriteFilledRecord(*wire.protocol, VpnmsRecords(), name, omit);
    return wire.Bytes();
}

std::vector<std::pair<int16_t, TType>> TopLevelFields(const std::string& recordBytes) {
    rpc::MemoryWire wire(recordBytes);
    std::vector<std::pair<int16_t, TType>> fields;
    std::string name;
    wire.protocol->readStructBegin(name);
    for (;;) {
        TType type;
        int16_t id;
        wire.protocol->readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP) {
            break;
        }
        fields.emplace_back(id, type);
        // Steps over the whole value, nested records included, so the next read starts at a field
        // header and inner fields are not listed.
        wire.protocol->skip(type);
        wire.protocol->readFieldEnd();
    }
    wire.protocol->readStructEnd();
    return fields;
}

}  // namespace orvalen::test
