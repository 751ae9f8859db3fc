// Every record of the service, filled in every field from bytes written straight from the
// interface definition, survives decode, encode, copy and decode again unchanged.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rpc/wire.h"
#include "tests/rpc/all_records.h"
#include "tests/rpc/idl_schema.h"

namespace orvalen::test {
namespace {

using rpc::MemoryWire;

template <typename Record>
class RpcRecordRoundTrip : public ::testing::Test {};

class RecordNames {
  public:
    template <typename Record>
    static std::string GetName(int) {
        return std::string(RecordName<Record>::value);
    }
};

TYPED_TEST_SUITE(RpcRecordRoundTrip, AllRecords, RecordNames);

TYPED_TEST(RpcRecordRoundTrip, KeepsEveryFieldAndSetMark) {
    const std::string name(RecordName<TypeParam>::value);
    const std::string filled = FilledRecordBytes(name);

    TypeParam record;
    MemoryWire in(filled);
    EXPECT_EQ(record.read(in.protocol.get()), filled.size());
    EXPECT_TRUE(in.Bytes().empty());

    // Written back byte for byte: every field present, same id, type and value, ascending ids.
    MemoryWire out;
    EXPECT_EQ(record.write(out.protocol.get()), filled.size());
    EXPECT_EQ(out.Bytes(), filled);

    EXPECT_FALSE(record == TypeParam());

    // A copy keeps values and marks (optional fields are written only when marked), and decodes
    // back to an equal record.
    const TypeParam copy = record;
    MemoryWire copyOut;
    copy.write(copyOut.protocol.get());
    EXPECT_EQ(copyOut.Bytes(), filled);
    TypeParam again;
    again.read(copyOut.protocol.get());
    EXPECT_TRUE(again == record);
}

TEST(RpcRecordTable, CoversEveryRecordOfTheDefinition) {
    std::set<std::string> listed;
#define ORVALEN_LIST_NAME(R) listed.insert(#R);
    ORVALEN_VPNMS_RECORDS(ORVALEN_LIST_NAME)
#undef ORVALEN_LIST_NAME
    std::set<std::string> defined;
    for (const auto& [name, record] : VpnmsRecords()) {
        defined.insert(name);
    }
    EXPECT_EQ(listed, defined);
}

}  // namespace
}  // namespace orvalen::test
