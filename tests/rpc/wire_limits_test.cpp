// The size limits of the wire stack stop bad replies at their bounds and let real ones through.

#include <gtest/gtest.h>

#include <functional>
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
    // An IP statistics reply the fuzzer spliced from two real replies: skipping a field it does
    // not know, Thrift meets the type byte 0x4c.
    const unsigned char unknownNestedType[] = {
        0x00, 0x00, 0x00, 0x58, 0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x14, 0x47, 0x65, 0x74,
        0x49, 0x70, 0x53, 0x74, 0x02, 0x00, 0x00, 0x00, 0x7d, 0x80, 0x01, 0x00, 0x02, 0x00, 0x00,
        0x00, 0x14, 0x55, 0x73, 0x65, 0x72, 0x4c, 0x6f, 0x67, 0x69, 0x6e, 0x57, 0x69, 0x74, 0x68,
        0x6f, 0x75, 0x74, 0x4c, 0x69, 0x6e, 0x6b, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x03,
        0x00, 0x01, 0x61, 0x74, 0x69, 0x73, 0x74, 0x69, 0x63, 0x73, 0x49, 0x6e, 0x66, 0x6f, 0x32,
        0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0b, 0x00, 0x02, 0x00,
        0x00, 0x00, 0x05, 0x31, 0x30, 0x30, 0x30, 0x31, 0x0b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x20,
        0x38, 0x32, 0x32, 0x32, 0x42, 0x43, 0x36, 0x41, 0x35, 0x00, 0x0c, 0x00, 0x02, 0x0b, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x08, 0x31, 0x30, 0x2e, 0x30, 0x2e, 0x30, 0x2e, 0x31, 0x08, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x03, 0x00, 0x39, 0x46, 0x42, 0x36, 0x41, 0x30,
        0x37, 0x46, 0x34, 0x31, 0x00, 0x00, 0x01, 0x08, 0x00, 0x04, 0x32, 0x31, 0x35, 0x46, 0x37,
        0x36, 0x33, 0x41, 0x43, 0x42, 0x32, 0x36, 0x30, 0x0b, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04,
        0x34, 0x30, 0x39, 0x37, 0x0b, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x31, 0x0b, 0x00, 0x06,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0b, 0x00, 0x00, 0x0b, 0x00, 0x07, 0x00, 0x00,
        0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    const struct {
        std::string reply;
        std::function<void(vpnms::VpnManagerMainServerClient&)> receive;
    } cases[] = {
        {std::string(std::begin(unknownFieldType), std::end(unknownFieldType)),
         [](vpnms::VpnManagerMainServerClient& client) { client.recv_UserLogout(); }},
        {std::string(std::begin(unknownNestedType), std::end(unknownNestedType)),
         [](vpnms::VpnManagerMainServerClient& client) {
             vpnms::ReturnIpStatisticsInfoStruct reply;
             client.recv_GetIpStatisticsInfo2(reply);
         }},
    };
    for (const auto& c : cases) {
        const rpc::CallStack stack = StackReading(c.reply);
        EXPECT_THROW(c.receive(*stack.client), apache::thrift::TException);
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
