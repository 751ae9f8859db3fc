// The size limits of the wire stack stop bad replies at their bounds and let real ones through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "rpc/wire.h"
#include "tests/rpc/wire_bytes.h"

namespace orvalen::test {
namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;
using rpc::WireLimits;
namespace proto = apache::thrift::protocol;

// A call stack whose endpoint already holds the given reply bytes.
rpc::CallStack StackReading(const std::string& bytes) {
    auto endpoint = std::make_shared<rpc::TMemoryBuffer>();
    endpoint->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()));
    return rpc::MakeCallStack(endpoint);
}

std::string RegionsReply(const vpnms::ReturnStringListStruct& record) {
    return MessageHeader(proto::T_REPLY, "GetRegionsInCountry", 0) + ResultRecord(record);
}

// Replies the fuzz target found: each fails as a Thrift exception, which the client turns into its
// failure code.
TEST(RpcWireLimits, RepliesTheFuzzerFoundFailAsThriftExceptions) {
    // A logout reply under a misspelt name whose record has a field of type 0x61, which no field
    // has (Thrift reads the type byte into its type enumeration before it checks it).
    const unsigned char unknownFieldType[] = {
        0x00, 0x00, 0x00, 0x1b, 0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x55,
        0x73, 0x65, 0x72, 0x4c, 0x20, 0x67, 0x6f, 0x75, 0x74, 0x00, 0x00, 0x00, 0x00,
        0x03, 0x2e, 0x70, 0x72, 0x61, 0x67, 0x6d, 0x61, 0x00, 0x00, 0x00, 0x00};
    const std::vector<std::string> replies = {
        std::string(std::begin(unknownFieldType), std::end(unknownFieldType))};
    for (const std::string& reply : replies) {
        const rpc::CallStack stack = StackReading(reply);
        EXPECT_THROW(stack.client->recv_UserLogout(), apache::thrift::TException);
    }
}

TEST(RpcWireLimits, FrameOfExactlyTheLimitIsRead) {
    vpnms::ReturnStringListStruct record;
    record.__set_NameList({"广东", "北京"});
    std::string payload = RegionsReply(record);
    payload.resize(WireLimits::kMaxFrameBytes, '\0');  // trailing bytes of a frame are ignored
    const rpc::CallStack stack = StackReading(Frame(payload));
    vpnms::ReturnStringListStruct reply;
    stack.client->recv_GetRegionsInCountry(reply);
    EXPECT_EQ(reply, record);
}

TEST(RpcWireLimits, StringOfExactlyTheLimitIsReadAndOneMoreIsNot) {
    for (const int32_t size : {WireLimits::kMaxStringBytes, WireLimits::kMaxStringBytes + 1}) {
        vpnms::ReturnStringListStruct record;
        record.__set_NameList({std::string(static_cast<size_t>(size), 'x')});
        const rpc::CallStack stack = StackReading(Frame(RegionsReply(record)));
        vpnms::ReturnStringListStruct reply;
        if (size <= WireLimits::kMaxStringBytes) {
            stack.client->recv_GetRegionsInCountry(reply);
            ASSERT_EQ(reply.NameList.size(), 1u);
            EXPECT_EQ(reply.NameList[0].size(), static_cast<size_t>(size));
        } else {
            try {
                stack.client->recv_GetRegionsInCountry(reply);
                ADD_FAILURE() << "a string of " << size << " bytes passed";
            } catch (const TProtocolException& e) {
                EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
            }
        }
    }
}

TEST(RpcWireLimits, ListOfExactlyTheLimitIsReadAndOneMoreIsNot) {
    for (const int32_t count :
         {WireLimits::kMaxContainerElements, WireLimits::kMaxContainerElements + 1}) {
        vpnms::ReturnStringListStruct record;
        record.__set_Attr3(std::vector<int32_t>(static_cast<size_t>(count), 7));
        const rpc::CallStack stack = StackReading(Frame(RegionsReply(record)));
        vpnms::ReturnStringListStruct reply;
        if (count <= WireLimits::kMaxContainerElements) {
            stack.client->recv_GetRegionsInCountry(reply);
            EXPECT_EQ(reply.Attr3.size(), static_cast<size_t>(count));
        } else {
            try {
                stack.client->recv_GetRegionsInCountry(reply);
                ADD_FAILURE() << "a list of " << count << " elements passed";
            } catch (const TProtocolException& e) {
                EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
            }
        }
    }
}

TEST(RpcWireLimits, ListOfRecordsIsRefusedBeforeItIsAllocated) {
    // A page claiming 2^31-1 server records of 1.4 KB each, with none behind the header.
    const std::string fields = FieldHeader(proto::T_BYTE, 1) + std::string(1, '\0') +
                               FieldHeader(proto::T_LIST, 6) +
                               std::string(1, char(proto::T_STRUCT)) + I32(0x7fffffffu);
    const rpc::CallStack stack = StackReading(
        Frame(MessageHeader(proto::T_REPLY, "GetInlandStaticVpnServerListByFilterConditions", 0) +
              FieldHeader(proto::T_STRUCT, 0) + fields));
    vpnms::PagedVpnServerInfoStruct reply;
    try {
        stack.client->recv_GetInlandStaticVpnServerListByFilterConditions(reply);
        FAIL() << "the page was accepted";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
    }
    EXPECT_EQ(reply.ServerList.capacity(), 0u);
}

TEST(RpcWireLimits, ManyRepliesOverOneStackMayTogetherExceedAFrame) {
    // A list fetched page by page reuses one stack; Thrift counts string bytes over the
    // transport's life, so this must not trip over a per-reply bound.
    vpnms::ReturnStringListStruct record;
    record.__set_NameList(std::vector<std::string>(4, std::string(900 * 1024, 'n')));
    const int replies = 3;  // 3 x 3.6 MB, well over one frame
    std::string frames;
    for (int i = 0; i < replies; ++i) {
        frames += Frame(RegionsReply(record));
    }
    const rpc::CallStack stack = StackReading(frames);
    for (int i = 0; i < replies; ++i) {
        vpnms::ReturnStringListStruct reply;
        ASSERT_NO_THROW(stack.client->recv_GetRegionsInCountry(reply)) << "reply " << i;
        EXPECT_EQ(reply, record);
    }
}

TEST(RpcWireLimits, ReplyEndingInsideTheFrameIsEndOfData) {
    const std::string whole = Frame(RegionsReply(vpnms::ReturnStringListStruct()));
    const rpc::CallStack stack = StackReading(whole.substr(0, whole.size() - 3));
    vpnms::ReturnStringListStruct reply;
    try {
        stack.client->recv_GetRegionsInCountry(reply);
        FAIL() << "a cut frame was accepted";
    } catch (const TTransportException& e) {
        EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE);
    }
}

}  // namespace
}  // namespace orvalen::test
