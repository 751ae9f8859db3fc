// Presence rules of the records: what is written, what a read insists on, what it skips.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include "rpc/wire.h"
#include "tests/rpc/all_records.h"
#include "tests/rpc/idl_schema.h"

namespace orvalen::test {
namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using rpc::MemoryWire;
namespace proto = apache::thrift::protocol;

// Writes the record into a fresh in-memory wire and returns the raw bytes. The tests look at these
// bytes and not at the members, because presence is decided while writing.
template <typename Record>
std::string Encode(const Record& record) {
    MemoryWire wire;
    record.write(wire.protocol.get());
    return wire.Bytes();
}

// Collects the field ids at the outermost level of an encoded record. Being a set, it answers
// presence as a count of 0 or 1 and ignores order and types.
std::set<int16_t> Ids(const std::string& bytes) {
    std::set<int16_t> ids;
    for (const auto& [id, type] : TopLevelFields(bytes)) {
        ids.insert(id);
    }
    return ids;
}

// The string value of top-level field id; fails the test when absent or not a string.
std::string StringField(const std::string& bytes, int16_t id) {
    MemoryWire wire(bytes);
    std::string name;
    wire.protocol->readStructBegin(name);
    for (;;) {
        TType type;
        int16_t fieldId;
        wire.protocol->readFieldBegin(name, type, fieldId);
        // The stop marker has no field id after it, so the type is tested before the id is
        // compared.
        if (type == proto::T_STOP) {
            // The function returns a string, and the fatal googletest macros need a void function.
            // A missing field is therefore recorded as a non-fatal failure and an empty string is
            // returned.
            ADD_FAILURE() << "field " << id << " not written";
            return std::string();
        }
        if (fieldId == id) {
            EXPECT_EQ(type, proto::T_STRING);
            std::string value;
            wire.protocol->readString(value);
            return value;
        }
        // The value has to be consumed in full, or the next readFieldBegin would take its bytes
        // for a field header.
        wire.protocol->skip(type);
    }
}

// --- optional fields ------------------------------------------------------------------------

struct OptionalCase {
    // Record and member joined by a dot, used to build the name of the test instance.
    const char* label;
    int16_t id;
    // Encodes the record with the member holding text but never marked as set.
    std::function<std::string()> unmarked;
    // Encodes the record with the member set to the empty string through its setter.
    std::function<std::string()> setEmpty;
};

// Builds one case from a record, a member and its field id. OPTIONAL_CASE(UserLoginInfoStruct,
// DeviceName, 7) gives the label "UserLoginInfoStruct.DeviceName", one lambda assigning
// record.DeviceName and one calling record.__set_DeviceName(""). Plain assignment changes the
// value but not the __isset mark, while the setter changes both. The id is not checked against the
// member here, so a wrong one shows up as a failing test.
#define OPTIONAL_CASE(Record, Member, Id) \
    OptionalCase {                        \
#Record "." #Member, Id,               \
            [] {                               \
                vpnms::Record record;          \
                record.Member = "not marked";  \
                return Encode(record);         \
            },                                 \
            [] {                               \
                vpnms::Record record;          \
                record.__set_##Member("");     \
                return Encode(record);         \
            }  \
    }

class RpcOptionalField : public ::testing::TestWithParam<OptionalCase> {};

// Shows that the mark alone decides: text without a mark stays off the wire, and an empty string
// with a mark goes onto it.
TEST_P(RpcOptionalField, WrittenOnlyWhenMarkedEvenIfEmpty) {
    const OptionalCase& c = GetParam();
    EXPECT_EQ(Ids(c.unmarked()).count(c.id), 0u) << "an unmarked optional field was written";
    const std::string marked = c.setEmpty();
    // Fatal on purpose: without the field, StringField below would just report the same absence
    // again.
    ASSERT_EQ(Ids(marked).count(c.id), 1u) << "a field set to the empty string was dropped";
    EXPECT_EQ(StringField(marked, c.id), "");
}

INSTANTIATE_TEST_SUITE_P(
    Records, RpcOptionalField,
    ::testing::Values(OPTIONAL_CASE(UserVerificationDataPacket, ProcessID, 4),
                      OPTIONAL_CASE(UserVerificationDataPacket, LinkMode, 5),
                      OPTIONAL_CASE(UserLoginInfoStruct, DeviceName, 7),
                      OPTIONAL_CASE(UserLoginInfoStruct, ProcPassword, 10),
                      OPTIONAL_CASE(UserNoLinkLoginInfoStruct, SoftVersion, 6),
                      OPTIONAL_CASE(FilterVpnServerListConditionStruct, SupportIOS, 10),
                      OPTIONAL_CASE(UserRegisterInfoStruct, Referrer, 6),
                      OPTIONAL_CASE(UserRegisterInfoStruct, CanUseBianJiDays, 17),
                      OPTIONAL_CASE(VpnServerReportInfoStruct, ServerVersion, 16),
                      OPTIONAL_CASE(VpnServerReportInfoStruct2, AdditionalParam, 22),
                      OPTIONAL_CASE(TransitServerReportInfoStruct, TransitIP, 4)),
    [](const auto& info) {
        // Googletest accepts only letters, digits and underscores in instance names, so
        // "UserRegisterInfoStruct.Referrer" becomes "UserRegisterInfoStruct_Referrer". Names must
        // also be unique within the suite, which is why the member is part of the label: some
        // records appear twice.
        std::string name = info.param.label;
        for (char& ch : name) {
            if (ch == '.') {
                ch = '_';
            }
        }
        return name;
    });

// Required fields are written whether or not anything was assigned to them. Three of the six
// expected ids therefore appear with default values, and comparing the whole set catches a dropped
// field as well as an extra one.
TEST(RpcRecordWrite, RegisterInfoWithoutOptionalFieldsWritesOnlyRequiredOnes) {
    vpnms::UserRegisterInfoStruct record;
    record.UserName = "alice";
    record.Email = "alice@example.org";
    record.SoftType = 15;
    // Members that hold values but were never marked stay off the wire.
    record.PhoneNumber = "13800000000";
    record.QQ = "10001";
    record.ProcPassword = "secret";
    EXPECT_EQ(Ids(Encode(record)), (std::set<int16_t>{1, 2, 3, 4, 5, 11}));
}

// Maps field id to wire type for the ids from firstId upwards, firstId included. This lets a test
// compare the tail of a record without listing the fields before it.
std::map<int16_t, TType> FieldsFrom(const std::string& bytes, int16_t firstId) {
    std::map<int16_t, TType> fields;
    for (const auto& [id, type] : TopLevelFields(bytes)) {
        if (id >= firstId) {
            fields[id] = type;
        }
    }
    return fields;
}

// From id 12 on, the two records give the same ids different types: 12 is a string in the first
// and a bool in the second, 14 a string and an i32. Bytes of one must not be decoded as the other.
TEST(RpcRecordWrite, TheTwoServerReportRecordsAreNotInterchangeable) {
    vpnms::VpnServerReportInfoStruct first;
    first.__set_IsL2tpProxy("1");
    first.__set_SeVpnPort("443");
    // Id 13 is absent between the two marked fields, since unmarked optional fields leave gaps and
    // do not shift later ids.
    EXPECT_EQ(FieldsFrom(Encode(first), 12),
              (std::map<int16_t, TType>{{12, proto::T_STRING}, {14, proto::T_STRING}}));

    const vpnms::VpnServerReportInfoStruct2 second;  // nothing marked; 22 is the only optional
    // Ids 12 to 21 appear although nothing was assigned, because they are written regardless of
    // marks. Id 22, AdditionalParam, is left out for lack of one.
    EXPECT_EQ(FieldsFrom(Encode(second), 12), (std::map<int16_t, TType>{{12, proto::T_BOOL},
                                                                        {13, proto::T_STRING},
                                                                        {14, proto::T_I32},
                                                                        {15, proto::T_I32},
                                                                        {16, proto::T_I32},
                                                                        {17, proto::T_I32},
                                                                        {18, proto::T_I32},
                                                                        {19, proto::T_I32},
                                                                        {20, proto::T_STRING},
                                                                        {21, proto::T_BOOL}}));
}

// --- required fields ------------------------------------------------------------------------

// Decodes bytes as the named record; the record itself is discarded.
const std::map<std::string, std::function<void(const std::string&)>>& Readers() {
    // The record list macro expands ORVALEN_READER once per record, so a record added to that list
    // gets its reader here without further work. The map is built on the first call and lives
    // until the program ends, so references into it stay valid.
    static const std::map<std::string, std::function<void(const std::string&)>> readers = {
#define ORVALEN_READER(R)                  \
    {#R, [](const std::string& bytes) {    \
         vpnms::R record;                  \
         MemoryWire wire(bytes);           \
         record.read(wire.protocol.get()); \
     }},
        ORVALEN_VPNMS_RECORDS(ORVALEN_READER)
#undef ORVALEN_READER
    };
    return readers;
}

struct RequiredCase {
    // Looked up both in the schema, to build the bytes, and in Readers(), so it must match the
    // record's type name exactly.
    const char* record;
    // Top-level field ids left out of the otherwise filled bytes.
    std::set<int16_t> missing;
    bool rejected;
};

class RpcRequiredField : public ::testing::TestWithParam<RequiredCase> {};

// Generated readers note which required fields they met and throw INVALID_DATA after the end of
// the record if one is absent. Optional fields may be absent without an error.
TEST_P(RpcRequiredField, MissingRequiredFieldIsInvalidData) {
    const RequiredCase& c = GetParam();
    // The bytes come from the schema because Encode could not produce them: a generated write puts
    // required fields on the wire in any case.
    const std::string bytes = FilledRecordBytes(c.record, c.missing);
    // A name that is not in the map makes at() throw std::out_of_range, so a misspelt case fails
    // instead of passing unnoticed.
    const auto& read = Readers().at(c.record);
    if (!c.rejected) {
        EXPECT_NO_THROW(read(bytes));
        return;
    }
    // The exception is caught by hand because EXPECT_THROW would check its class but not its type
    // code. An exception of another class escapes and fails the test.
    try {
        read(bytes);
        ADD_FAILURE() << c.record << " was read without its required fields";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << e.what();
    }
}

// Each rejected row leaves out a single id, so the failure can be put down to that field. An
// accepted row may leave out several at once, which shows that none of them is required.
INSTANTIATE_TEST_SUITE_P(
    Records, RpcRequiredField,
    ::testing::Values(RequiredCase{"UserLoginReturnStruct", {3}, true},
                      RequiredCase{"UserLoginReturnStruct", {4, 5, 6, 7}, false},
                      RequiredCase{"PagedVpnServerInfoStruct", {4}, true},  // list still there
                      RequiredCase{"IpStatisticsInfoStruct", {1}, true},
                      RequiredCase{"PagedTransitServerInfoStruct", {1}, false},
                      RequiredCase{"PagedTransitServerInfoStruct", {5}, true},
                      RequiredCase{"ReturnVpnUserInfoStruct", {1}, true},
                      RequiredCase{"ReturnVpnUserInfoStruct", {2}, false},
                      RequiredCase{"VpnClientSoftVersionInfoStruct", {1}, false},
                      RequiredCase{"UserVerificationDataPacket", {2}, true},
                      RequiredCase{"UserRegisterInfoStruct", {11}, true},
                      RequiredCase{"UserLoginInfoStruct", {1, 2, 3, 4, 5, 6}, false}));

TEST(RpcRecordRead, LoginReplyWithoutOptionalPartLeavesThoseMembersEmptyAndUnmarked) {
    vpnms::UserLoginReturnStruct reply;
    MemoryWire wire(FilledRecordBytes("UserLoginReturnStruct", {4, 5, 6, 7}));
    reply.read(wire.protocol.get());
    // The filled bytes carry non-empty strings, so the empty members below are empty because their
    // fields were absent.
    EXPECT_FALSE(reply.UserID.empty());
    EXPECT_FALSE(reply.SessionID.empty());
    EXPECT_EQ(reply.ProcessID, "");
    EXPECT_EQ(reply.LinkMode, "");
    EXPECT_EQ(reply.Attr6, "");
    EXPECT_EQ(reply.Attr7, "");
    EXPECT_FALSE(reply.__isset.ProcessID || reply.__isset.LinkMode || reply.__isset.Attr6 ||
                 reply.__isset.Attr7);
}

TEST(RpcRecordRead, EveryFieldReadIsMarkedAndCopiesKeepTheMarks) {
    vpnms::UserLoginReturnStruct login;
    MemoryWire loginWire(FilledRecordBytes("UserLoginReturnStruct"));
    login.read(loginWire.protocol.get());
    // Marks must travel with the copy. Without them the copy would still hold the values but drop
    // its optional fields when written.
    const vpnms::UserLoginReturnStruct loginCopy = login;
    EXPECT_TRUE(loginCopy.__isset.ProcessID && loginCopy.__isset.LinkMode &&
                loginCopy.__isset.Attr6 && loginCopy.__isset.Attr7);

    vpnms::TransitionIpPcDisplayResultStruct best;
    MemoryWire bestWire(FilledRecordBytes("TransitionIpPcDisplayResultStruct"));
    best.read(bestWire.protocol.get());
    // Takes the nested record out by copy, so the marks checked below have passed through both a
    // nested read and a copy.
    const vpnms::VpnServerPcDisplayInfoStruct server = best.ServerInfo;
    EXPECT_TRUE(best.__isset.ServerInfo);
    EXPECT_TRUE(server.__isset.IP && server.__isset.IsL2tpProxy && server.__isset.L2tpTransIP &&
                server.__isset.L2tpTransKey && server.__isset.Attr34);
    EXPECT_TRUE(server.IsL2tpProxy);

    // The counterpart of the checks above: a new record starts unmarked, so the marks seen there
    // were set by reading.
    const vpnms::VpnServerPcDisplayInfoStruct fresh;
    EXPECT_FALSE(fresh.__isset.IP || fresh.__isset.IsL2tpProxy || fresh.__isset.Attr34);
}

// --- fields a reader does not know ----------------------------------------------------------

struct ForeignFieldCase {
    const char* label;
    std::function<void(proto::TProtocol&)> writeField;  // one whole field, header included
};

class RpcForeignField : public ::testing::TestWithParam<ForeignFieldCase> {};

// Writes a login reply by hand with one foreign field between SessionID and Attr6, then reads it
// back from the same wire. The three fields written first include the required ones, so a throw
// would point to the foreign field.
TEST_P(RpcForeignField, IsSkippedAndLeavesMembersUntouched) {
    MemoryWire wire;
    proto::TProtocol& out = *wire.protocol;
    out.writeStructBegin("UserLoginReturnStruct");
    out.writeFieldBegin("ReturnCode", proto::T_BYTE, 1);
    out.writeByte(0);
    out.writeFieldEnd();
    out.writeFieldBegin("UserID", proto::T_STRING, 2);
    out.writeString("u1");
    out.writeFieldEnd();
    out.writeFieldBegin("SessionID", proto::T_STRING, 3);
    out.writeString("s1");
    out.writeFieldEnd();
    // Placed in the middle so that skipping too few or too many bytes would spoil the reading of
    // Attr6 and of the stop marker.
    GetParam().writeField(out);
    out.writeFieldBegin("Attr6", proto::T_STRING, 6);
    out.writeString("after");
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();

    vpnms::UserLoginReturnStruct reply;
    // Assigned without a mark. The text tells an untouched member from one that the reader cleared
    // or overwrote, which an empty default could not.
    reply.ProcessID = "kept";
    reply.LinkMode = "kept";
    EXPECT_NO_THROW(reply.read(wire.protocol.get()));
    EXPECT_EQ(reply.ProcessID, "kept");
    EXPECT_EQ(reply.LinkMode, "kept");
    EXPECT_FALSE(reply.__isset.ProcessID);
    EXPECT_FALSE(reply.__isset.LinkMode);
    EXPECT_EQ(reply.SessionID, "s1");
    EXPECT_EQ(reply.Attr6, "after");  // reading went on after the foreign field
    // The reader took the whole record, stop marker included, and left nothing for a following
    // read to trip over.
    EXPECT_TRUE(wire.Bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RpcForeignField,
    ::testing::Values(ForeignFieldCase{"UndeclaredString",
                                       [](proto::TProtocol& out) {
                                           out.writeFieldBegin("x", proto::T_STRING, 99);
                                           out.writeString("unknown");
                                           out.writeFieldEnd();
                                       }},
                      ForeignFieldCase{"UndeclaredRecord",
                                       [](proto::TProtocol& out) {
                                           // Skipping a record means walking its own fields down
                                           // to its own stop marker, which must not be taken for
                                           // the end of the outer record.
                                           out.writeFieldBegin("x", proto::T_STRUCT, 42);
                                           WriteFilledRecord(out, VpnmsRecords(),
                                                             "VpnServerPcDisplayInfoStruct");
                                           out.writeFieldEnd();
                                       }},
                      ForeignFieldCase{"DeclaredIdAsI32",
                                       [](proto::TProtocol& out) {
                                           // Id 4 is declared as a string. The reader compares the
                                           // type as well as the id, so a mismatch is skipped like
                                           // an unknown field and does not throw.
                                           out.writeFieldBegin("ProcessID", proto::T_I32, 4);
                                           out.writeI32(1234);
                                           out.writeFieldEnd();
                                       }},
                      ForeignFieldCase{"DeclaredIdAsList",
                                       [](proto::TProtocol& out) {
                                           // Here the skip has to follow the element type and
                                           // count in the list header, passing over two strings of
                                           // their own length.
                                           out.writeFieldBegin("LinkMode", proto::T_LIST, 5);
                                           out.writeListBegin(proto::T_STRING, 2);
                                           out.writeString("a");
                                           out.writeString("b");
                                           out.writeListEnd();
                                           out.writeFieldEnd();
                                       }}),
    [](const auto& info) { return std::string(info.param.label); });

// --- nesting --------------------------------------------------------------------------------

struct DepthCase {
    int enclosingLevels;  // levels already open around the write
    bool fails;
};

class RpcNestedWrite : public ::testing::TestWithParam<DepthCase> {};

TEST_P(RpcNestedWrite, FailsBeyondSixtyFourLevels) {
    // ReturnVpnUserInfoStruct is two levels deep (the reply and its account record).
    vpnms::ReturnVpnUserInfoStruct reply;
    reply.UserInfo.__set_UserName("alice");
    MemoryWire wire;
    // Raises the protocol's depth counter as enclosing records would, without building them. The
    // loop stands outside the try block, so reaching 64 must itself stay within the limit. The
    // counter is never lowered again, which is harmless as the wire belongs to this one test.
    for (int i = 0; i < GetParam().enclosingLevels; ++i) {
        wire.protocol->incrementOutputRecursionDepth();
    }
    if (!GetParam().fails) {
        EXPECT_NO_THROW(reply.write(wire.protocol.get()));
        return;
    }
    try {
        reply.write(wire.protocol.get());
        // The 2 stands for the reply and its account record, so 63 enclosing levels are reported
        // as 65.
        ADD_FAILURE() << "a write " << GetParam().enclosingLevels + 2 << " levels deep passed";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::DEPTH_LIMIT);
    }
}

// With 62 levels open, the reply is level 63 and its account record level 64, which still passes.
// With 63, the reply fits at 64 and the nested record fails at 65. With 64, the reply itself is
// already too deep.
INSTANTIATE_TEST_SUITE_P(Levels, RpcNestedWrite,
                         ::testing::Values(DepthCase{0, false}, DepthCase{62, false},
                                           DepthCase{63, true}, DepthCase{64, true}));

}  // namespace
}  // namespace orvalen::test
