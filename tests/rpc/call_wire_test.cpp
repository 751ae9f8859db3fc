// One call on the wire: the request bytes the stub sends, and how it takes the replies of a
// byte-level fake server on loopback, including replies a correct server never sends.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "rpc/wire.h"
#include "tests/rpc/wire_bytes.h"
#include "tests/support/fake_server.h"

namespace orvalen::test {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;
using rpc::WireLimits;
namespace proto = apache::thrift::protocol;

// Message types as single bytes, the form they take in the message header.
constexpr uint8_t kCall = proto::T_CALL;
constexpr uint8_t kReply = proto::T_REPLY;
constexpr uint8_t kException = proto::T_EXCEPTION;

// --- requests -------------------------------------------------------------------------------

// The bytes one sending half puts on the wire.
std::string SentBytes(const std::function<void(vpnms::VpnManagerMainServerClient&)>& send) {
    // The memory buffer stands where the socket would be. A send_ method only writes and flushes,
    // so no server is needed and nothing waits for a reply.
    auto sink = std::make_shared<rpc::TMemoryBuffer>();
    const rpc::CallStack stack = rpc::MakeCallStack(sink);
    send(*stack.client);
    return sink->getBufferAsString();
}

// The label becomes part of the gtest name, so it must be unique and hold only letters, digits or
// underscores. The payload leaves out the frame header, which the test adds with Frame.
struct RequestCase {
    const char* label;
    std::function<void(vpnms::VpnManagerMainServerClient&)> send;
    std::string expectedPayload;
};

class RpcRequest : public ::testing::TestWithParam<RequestCase> {};

// Compares the whole buffer, so a stray byte before or after the frame fails as well as a wrong
// one inside it.
TEST_P(RpcRequest, IsOneFrameWithVersionedHeaderAndArguments) {
    EXPECT_EQ(SentBytes(GetParam().send), Frame(GetParam().expectedPayload));
}

// The __set_ calls also raise the presence flag that an optional field needs in order to be
// written. ProcessID is therefore sent although it is empty, as field 4 with length 0.
vpnms::UserVerificationDataPacket SamplePacket() {
    vpnms::UserVerificationDataPacket packet;
    packet.UserID = "7";
    packet.SessionIDSaltMD5 = "AB";
    packet.Salt = "9";
    packet.__set_ProcessID("");
    packet.__set_LinkMode("1");
    return packet;
}

// The same packet encoded by hand; it must change together with SamplePacket. In the binary
// protocol field 2 is 0b 00 02 for type and id, then 00 00 00 02 for the length, then 41 42 for
// "AB". The final stop byte closes the packet, not the arguments around it.
const std::string kSamplePacketBytes =
    FieldHeader(proto::T_STRING, 1) + Str("7") + FieldHeader(proto::T_STRING, 2) + Str("AB") +
    FieldHeader(proto::T_STRING, 3) + Str("9") + FieldHeader(proto::T_STRING, 4) + Str("") +
    FieldHeader(proto::T_STRING, 5) + Str("1") + kStop;

// The arguments of a call form a record of their own: parameter 1 is field 1, and a stop byte
// follows the last one. A call without parameters is thus just the header and a stop. The sequence
// id is 0 in each header.
INSTANTIATE_TEST_SUITE_P(
    Methods, RpcRequest,
    ::testing::Values(
        RequestCase{"GetConnectionIP", [](auto& client) { client.send_GetConnectionIP(); },
                    MessageHeader(kCall, "GetConnectionIP", 0) + kStop},
        RequestCase{"GetClientNewestVersion",
                    [](auto& client) { client.send_GetClientNewestVersion(); },
                    MessageHeader(kCall, "GetClientNewestVersion", 0) + kStop},
        RequestCase{"GetVpnClientSoftNewestVersionInfo",
                    [](auto& client) { client.send_GetVpnClientSoftNewestVersionInfo(15); },
                    MessageHeader(kCall, "GetVpnClientSoftNewestVersionInfo", 0) +
                        FieldHeader(proto::T_BYTE, 1) + std::string(1, '\x0f') + kStop},
        RequestCase{
            "GetIpStatisticsInfo2",
            [](auto& client) { client.send_GetIpStatisticsInfo2(SamplePacket(), "1.2.3.4", 1); },
            MessageHeader(kCall, "GetIpStatisticsInfo2", 0) + FieldHeader(proto::T_STRUCT, 1) +
                kSamplePacketBytes + FieldHeader(proto::T_STRING, 2) + Str("1.2.3.4") +
                FieldHeader(proto::T_BYTE, 3) + std::string(1, '\x01') + kStop},
        RequestCase{"GetInlandStaticVpnServerListByFilterConditions",
                    [](auto& client) {
                        // Only two fields are assigned, yet the expected bytes hold nine: fields 2
                        // and 3 go out as empty strings and 5 to 9 as zero bytes. Of the two stop
                        // bytes at the end, the first closes this filter and the second the
                        // arguments.
                        vpnms::FilterVpnServerListConditionStruct filter;
                        filter.Country = "中国";
                        // A negative value shows the sign on the wire: -1 in one byte is ff.
                        filter.ServerTypeID = -1;
                        client.send_GetInlandStaticVpnServerListByFilterConditions(SamplePacket(),
                                                                                   100, 2, filter);
                    },
                    MessageHeader(kCall, "GetInlandStaticVpnServerListByFilterConditions", 0) +
                        FieldHeader(proto::T_STRUCT, 1) + kSamplePacketBytes +
                        FieldHeader(proto::T_I32, 2) + I32(100) + FieldHeader(proto::T_I32, 3) +
                        I32(2) + FieldHeader(proto::T_STRUCT, 4) + FieldHeader(proto::T_STRING, 1) +
                        Str("中国") + FieldHeader(proto::T_STRING, 2) + Str("") +
                        FieldHeader(proto::T_STRING, 3) + Str("") + FieldHeader(proto::T_BYTE, 4) +
                        std::string(1, '\xff') + FieldHeader(proto::T_BYTE, 5) +
                        std::string(1, '\0') + FieldHeader(proto::T_BYTE, 6) +
                        std::string(1, '\0') + FieldHeader(proto::T_BYTE, 7) +
                        std::string(1, '\0') + FieldHeader(proto::T_BYTE, 8) +
                        std::string(1, '\0') + FieldHeader(proto::T_BYTE, 9) +
                        std::string(1, '\0') + kStop + kStop}),
    [](const auto& info) { return std::string(info.param.label); });

// --- replies from a fake server -------------------------------------------------------------

class RpcReply : public ::testing::Test {
  protected:
    // The client does not connect by itself, so the transport is opened here. A test then tells
    // the server how to answer before it makes the call, because the call blocks until a reply or
    // an error arrives.
    void SetUp() override {
        stack_ = rpc::MakeSocketCallStack("127.0.0.1", server_.Port(), 5000, 20000);
        stack_.transport->open();
    }

    // Sends the request and reads the reply in one step. Exceptions from the stub pass through to
    // the test, which is how the failing cases see them.
    vpnms::ReturnVpnUserInfoStruct CallGetUserInfo() {
        vpnms::ReturnVpnUserInfoStruct reply;
        stack_.client->GetUserInfo(reply, SamplePacket());
        return reply;
    }

    static vpnms::ReturnVpnUserInfoStruct SampleReply() {
        vpnms::ReturnVpnUserInfoStruct reply;
        reply.ReturnCode = 0;
        // This must come before the setters below: it marks the nested record as present and
        // replaces it with an empty one, so a later call would wipe the values.
        reply.__set_UserInfo({});
        reply.UserInfo.__set_UserName("alice");
        reply.UserInfo.__set_UserTypeName("包月用户");
        reply.UserInfo.__set_LeftTime(86400000);
        reply.UserInfo.__set_RemainTraffic(1.5);
        reply.UserInfo.__set_UserLevel(-3);
        return reply;
    }

    // The server is declared first because SetUp needs its port, and because members are destroyed
    // in reverse order, so the client side goes before the server.
    FakeServer server_;
    rpc::CallStack stack_;
};

// The expected request has no Frame around it, so what the server records is the payload after the
// frame header.
TEST_F(RpcReply, RequestReachesTheServerAsSent) {
    server_.Answer(Frame(MessageHeader(kReply, "GetUserInfo", 0) + ResultRecord(SampleReply())));
    CallGetUserInfo();
    const auto requests = server_.Requests();
    // Stops the test here if the count is wrong, as requests[0] on an empty list would be out of
    // bounds.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], MessageHeader(kCall, "GetUserInfo", 0) +
                               FieldHeader(proto::T_STRUCT, 1) + kSamplePacketBytes + kStop);
}

// The request goes out with sequence id 0 and the reply carries 5, and the result is still
// accepted.
TEST_F(RpcReply, SequenceIdOfTheReplyIsNotCompared) {
    server_.Answer(Frame(MessageHeader(kReply, "GetUserInfo", 5) + ResultRecord(SampleReply())));
    EXPECT_EQ(CallGetUserInfo(), SampleReply());
}

// The old header is name, type byte, sequence id, with no version word in front. Its first word is
// the length of the name, here 11, which is positive, while a versioned header starts with a word
// whose top bit makes it negative. The test holds only while the protocol does not insist on a
// version when reading.
TEST_F(RpcReply, OldUnversionedReplyIsRead) {
    const std::string oldHeader = Str("GetUserInfo") + std::string(1, char(kReply)) + I32(0);
    server_.Answer(Frame(oldHeader + ResultRecord(SampleReply())));
    EXPECT_EQ(CallGetUserInfo(), SampleReply());
}

// A frame sent in pieces cannot be had from one socket read, so the transport has to keep reading
// until the announced length is complete.
TEST_F(RpcReply, TrickledReplyIsRead) {
    server_.AnswerTrickled(
        Frame(MessageHeader(kReply, "GetUserInfo", 0) + ResultRecord(SampleReply())), 3,
        std::chrono::milliseconds(1));
    EXPECT_EQ(CallGetUserInfo(), SampleReply());
}

TEST_F(RpcReply, ExceptionReplyRaisesTheServersExceptionWithoutReadingAReplyRecord) {
    // An exception travels as a record of its own: field 1 is the message and field 2 the type as
    // a 32-bit number. The stub sees the message type in the header, reads this record and throws
    // it.
    const std::string exception = FieldHeader(proto::T_STRING, 1) + Str("服务器忙") +
                                  FieldHeader(proto::T_I32, 2) +
                                  I32(TApplicationException::INTERNAL_ERROR) + kStop;
    // Bytes that would fail as a reply record if anything tried to read one.
    const std::string junk = "\x0c\x00\x00\xff\xff";
    server_.Answer(Frame(MessageHeader(kException, "GetUserInfo", 0) + exception + junk));
    try {
        CallGetUserInfo();
        FAIL() << "an exception reply passed as a result";
    } catch (const TApplicationException& e) {
        EXPECT_STREQ(e.what(), "服务器忙");
        EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
    }
}

// The result of a call is field 0 of the reply record. Fields 1 and 2 here are unknown to the
// stub, which skips them, reaches the stop byte with no result set and raises MISSING_RESULT.
TEST_F(RpcReply, ReplyWithoutFieldZeroIsUnknownResult) {
    const std::string otherFields =
        FieldHeader(proto::T_I32, 1) + I32(3) + FieldHeader(proto::T_STRING, 2) + Str("x") + kStop;
    server_.Answer(Frame(MessageHeader(kReply, "GetUserInfo", 0) + otherFields));
    try {
        CallGetUserInfo();
        FAIL() << "a reply without result passed";
    } catch (const TApplicationException& e) {
        EXPECT_STREQ(e.what(), "GetUserInfo failed: unknown result");
        EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
    }
}

// --- replies that fail in the protocol or the transport --------------------------------------

struct BadReplyCase {
    const char* label;
    std::string reply;                  // raw bytes, frame header included
    std::function<void()> expectError;  // runs inside the catch of the failed call
};

// Takes server and connection from RpcReply, so each case starts on a fresh connection; one that
// has seen a broken reply could not be used again.
class RpcBadReply : public RpcReply, public ::testing::WithParamInterface<BadReplyCase> {};

// A reply frame around a reply record whose field 0 is a record with the given fields.
std::string ReplyWithResultFields(const std::string& fields) {
    // The first stop byte closes the record in field 0, the second the reply record around it.
    // Cases that announce a size beyond a limit fail before these are read.
    return Frame(MessageHeader(kReply, "GetUserInfo", 0) + FieldHeader(proto::T_STRUCT, 0) +
                 fields + kStop + kStop);
}

// Only protocol and transport errors are caught. Another exception type, such as
// TApplicationException, leaves the body and gtest reports it as a failure.
TEST_P(RpcBadReply, FailsAsAThriftException) {
    server_.Answer(GetParam().reply);
    try {
        CallGetUserInfo();
        FAIL() << "the reply was accepted";
    } catch (const TProtocolException& e) {
        SCOPED_TRACE(std::string("protocol: ") + e.what());
        // Must be called inside the handler, since the check rethrows the exception now being
        // handled. The trace above adds its text to a failure reported from there.
        GetParam().expectError();
    } catch (const TTransportException& e) {
        SCOPED_TRACE(std::string("transport: ") + e.what());
        GetParam().expectError();
    }
}

// Checks the exception being handled.
template <typename Exception>
std::function<void()> Expect(int type, std::string what) {
    // Captures by value, because the checker runs long after Expect has returned.
    return [type, what] {
        try {
            // Rethrows the current exception to recover its concrete type; with none being handled
            // this would end the program. An exception of the wrong type falls to the
            // std::exception handler, which must stay second because it matches the expected type
            // too.
            throw;
        } catch (const Exception& e) {
            EXPECT_EQ(static_cast<int>(e.getType()), type);
            // An empty text means that only the type is checked, as the size cases do.
            if (!what.empty()) {
                EXPECT_STREQ(e.what(), what.c_str());
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
    };
}

// A first word with the top bit set is taken as a versioned header, whose upper half must be 8001.
// 80020002 and ffff0002 both have the top bit set but another upper half, so both end in
// BAD_VERSION. In the last case fffffff0 reads as the signed length -16, which is refused as
// negative and not as too large.
INSTANTIATE_TEST_SUITE_P(
    Replies, RpcBadReply,
    ::testing::Values(
        BadReplyCase{
            "NegativeFirstWordOfAnotherVersion",
            Frame(I32(0x80020002u) + Str("GetUserInfo") + I32(0)),
            Expect<TProtocolException>(TProtocolException::BAD_VERSION, "Bad version identifier")},
        BadReplyCase{
            "NegativeFirstWordWithoutVersion",
            Frame(I32(0xffff0002u) + Str("GetUserInfo") + I32(0)),
            Expect<TProtocolException>(TProtocolException::BAD_VERSION, "Bad version identifier")},
        // Frame limit: refused from the 4-byte header, before any payload arrives (none does).
        BadReplyCase{"FrameOneByteOverTheLimit", I32(WireLimits::kMaxFrameBytes + 1),
                     Expect<TTransportException>(TTransportException::CORRUPTED_DATA,
                                                 "Received an oversized frame")},
        BadReplyCase{"FrameOfTwoGigabytes", I32(0x7fffffffu),
                     Expect<TTransportException>(TTransportException::CORRUPTED_DATA,
                                                 "Received an oversized frame")},
        // String limit: a user name claiming more than the limit, with no bytes behind it.
        BadReplyCase{"StringOverTheLimit",
                     ReplyWithResultFields(FieldHeader(proto::T_BYTE, 1) + std::string(1, '\0') +
                                           FieldHeader(proto::T_STRUCT, 2) +
                                           FieldHeader(proto::T_STRING, 2) +
                                           I32(WireLimits::kMaxStringBytes + 1)),
                     Expect<TProtocolException>(TProtocolException::SIZE_LIMIT, "")},
        BadReplyCase{"StringOfTwoGigabytes",
                     ReplyWithResultFields(FieldHeader(proto::T_STRUCT, 2) +
                                           FieldHeader(proto::T_STRING, 10) + I32(0x7fffffffu)),
                     Expect<TProtocolException>(TProtocolException::SIZE_LIMIT, "")},
        // Container limit: a list header in a field the record skips still counts.
        BadReplyCase{"ListOverTheLimit",
                     ReplyWithResultFields(FieldHeader(proto::T_LIST, 77) +
                                           std::string(1, char(proto::T_STRUCT)) +
                                           I32(WireLimits::kMaxContainerElements + 1)),
                     Expect<TProtocolException>(TProtocolException::SIZE_LIMIT, "")},
        BadReplyCase{"NegativeStringSize",
                     ReplyWithResultFields(FieldHeader(proto::T_STRUCT, 2) +
                                           FieldHeader(proto::T_STRING, 2) + I32(0xfffffff0u)),
                     Expect<TProtocolException>(TProtocolException::NEGATIVE_SIZE, "")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RpcReply, SilentServerEndsInTheReceiveTimeOut) {
    server_.AnswerSilently();
    // Replaces the connection from SetUp with one that waits 100 instead of 20000 for a reply, so
    // the test ends quickly. The new transport has to be opened again.
    stack_ = rpc::MakeSocketCallStack("127.0.0.1", server_.Port(), 5000, 100);
    stack_.transport->open();
    try {
        CallGetUserInfo();
        FAIL() << "a call without reply passed";
    } catch (const TTransportException& e) {
        EXPECT_EQ(e.getType(), TTransportException::TIMED_OUT) << e.what();
    }
}

// A closed connection must be told apart from a silent one: here the read ends at once with
// END_OF_FILE, where the silent server leads to TIMED_OUT.
TEST_F(RpcReply, ConnectionClosedWithoutReplyIsEndOfData) {
    server_.AnswerByClosing();
    try {
        CallGetUserInfo();
        FAIL() << "a call without reply passed";
    } catch (const TTransportException& e) {
        EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE) << e.what();
    }
}

}  // namespace
}  // namespace orvalen::test
