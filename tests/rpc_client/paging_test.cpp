// The static line list, fetched page by page: which pages are asked for, what is appended, and
// how a page that keeps failing ends the fetch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/manager_client.h"
#include "tests/rpc_client/wire_script.h"
#include "tests/support/fake_server.h"

namespace orvalen {
namespace {

using test::DecodeRequest;
using test::FakeServer;
using test::StructReply;
using namespace std::chrono_literals;

using PageArgs = vpnms::VpnManagerMainServer_GetInlandStaticVpnServerListByFilterConditions_args;
constexpr const char* kMethod = "GetInlandStaticVpnServerListByFilterConditions";

vpnms::VpnServerInfoStruct Line(const std::string& ip) {
    vpnms::VpnServerInfoStruct line;
    line.IP = ip;
    line.DisplayIP = ip;
    return line;
}

// A page reply: code, whether more follow, and the addresses of its lines.
std::string Page(int8_t code, bool hasNextPage, const std::vector<std::string>& ips) {
    vpnms::PagedVpnServerInfoStruct page;
    page.ReturnCode = code;
    page.HasNextPage = hasNextPage;
    for (const std::string& ip : ips) {
        page.ServerList.push_back(Line(ip));
    }
    return StructReply(kMethod, page);
}

std::vector<std::string> Ips(const std::vector<vpnms::VpnServerInfoStruct>& lines) {
    std::vector<std::string> ips;
    for (const auto& line : lines) {
        ips.push_back(line.IP);
    }
    return ips;
}

// What one page request asked for.
struct SentPage {
    int32_t pageRowsNum = 0;
    int32_t pageIndex = 0;
    std::string salt;
    vpnms::FilterVpnServerListConditionStruct filter;
};

class PagingTest : public ::testing::Test {
  protected:
    std::vector<SentPage> SentPages(size_t count) {
        EXPECT_TRUE(server.WaitForRequests(count, 10s));
        std::vector<SentPage> pages;
        for (const std::string& request : server.Requests()) {
            const PageArgs args = DecodeRequest<PageArgs>(request);
            pages.push_back(SentPage{args.pageRowsNum, args.pageIndex, args.userVerify.Salt,
                                     args.filterConditions});
        }
        return pages;
    }

    std::vector<int32_t> PageIndexes(size_t count) {
        std::vector<int32_t> indexes;
        for (const SentPage& page : SentPages(count)) {
            indexes.push_back(page.pageIndex);
        }
        return indexes;
    }

    FakeServer server;
    ManagerClient client{"127.0.0.1", server.Port(), 3000, 5000};
    std::vector<vpnms::VpnServerInfoStruct> out{Line("10.0.0.1")};
};

TEST_F(PagingTest, AsksPagesOneTwoThreeOfHundredAndAppendsInOrder) {
    server.Answer(Page(0, true, {"10.1.0.1", "10.1.0.2"}));
    server.Answer(Page(0, true, {"10.2.0.1"}));
    server.Answer(Page(0, false, {"10.3.0.1", "10.3.0.2"}));

    EXPECT_EQ(client.getStaticServerList(out, "中国", "广东", "", true), 0);
    EXPECT_EQ(Ips(out), (std::vector<std::string>{"10.0.0.1", "10.1.0.1", "10.1.0.2", "10.2.0.1",
                                                  "10.3.0.1", "10.3.0.2"}));
    const std::vector<SentPage> pages = SentPages(3);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].pageIndex, static_cast<int32_t>(i + 1));
        EXPECT_EQ(pages[i].pageRowsNum, 100);
    }
    // Every page is its own call with its own proof.
    EXPECT_NE(pages[0].salt, pages[1].salt);
    // After each good page the connection is closed; the next page connects again.
    EXPECT_EQ(server.ConnectionCount(), 3u);
}

// A page holds at most the lines asked for. More would let a server that answers each page with
// thousands of empty records (a few bytes each on the wire) grow the list by gigabytes over the
// pages a fetch may ask for.
TEST_F(PagingTest, APageWithMoreLinesThanAskedForFailsTheFetch) {
    for (const size_t count : {size_t{100}, size_t{101}}) {
        std::vector<std::string> ips;
        for (size_t i = 0; i < count; ++i) {
            ips.push_back("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        }
        server.Answer(Page(0, false, ips));
        std::vector<vpnms::VpnServerInfoStruct> lines{Line("10.0.0.1")};
        const int code = client.getStaticServerList(lines, "中国", "", "", false);
        if (count <= static_cast<size_t>(ManagerClient::kPageSize)) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(lines.size(), 1 + count);
        } else {
            EXPECT_EQ(code, kCodeCallFailed);
            EXPECT_EQ(Ips(lines), std::vector<std::string>{"10.0.0.1"});
        }
    }
}

struct FilterCase {
    std::string province;
    bool supportFlag;
    int8_t bePurchasedStatus;
};

TEST_F(PagingTest, FilterHasNoConditionsButPurchaseAndProtocol) {
    const FilterCase cases[] = {{"广东", true, 0}, {"", false, -1}};
    for (const FilterCase& c : cases) {
        server.Answer(Page(0, false, {}));
        EXPECT_EQ(client.getStaticServerList(out, "中国", c.province, "广州", c.supportFlag), 0);
    }
    const std::vector<SentPage> pages = SentPages(2);
    ASSERT_EQ(pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const vpnms::FilterVpnServerListConditionStruct& filter = pages[i].filter;
        EXPECT_EQ(filter.Country, "中国");
        EXPECT_EQ(filter.Province, cases[i].province);
        EXPECT_EQ(filter.City, "广州");
        EXPECT_EQ(filter.ServerTypeID, -1);
        EXPECT_EQ(filter.SupportOpenvpn, -1);
        EXPECT_EQ(filter.IsL2tpProxy, -1);
        EXPECT_EQ(filter.IsIdleStatus, -1);
        EXPECT_EQ(filter.IsAssignedInfo, -1);
        EXPECT_EQ(filter.BePurchasedStatus, cases[i].bePurchasedStatus);
        EXPECT_EQ(filter.__isset.SupportIOS, cases[i].supportFlag);
        if (cases[i].supportFlag) {
            EXPECT_EQ(filter.SupportIOS, "1");
        }
    }
}

struct FailingPageCase {
    const char* label;
    std::vector<std::string> answers;
    int expectedCode;
    std::vector<int32_t> expectedPages;
    std::vector<std::string> expectedIps;
};

class FailingPageTest : public PagingTest, public ::testing::WithParamInterface<FailingPageCase> {};

TEST_P(FailingPageTest, AsksAgainABoundedNumberOfTimesAndKeepsWhatCame) {
    const FailingPageCase& c = GetParam();
    for (const std::string& answer : c.answers) {
        server.Answer(answer);
    }
    EXPECT_EQ(client.getStaticServerList(out, "中国", "广东", "", false), c.expectedCode);
    EXPECT_EQ(PageIndexes(c.expectedPages.size()), c.expectedPages);
    EXPECT_EQ(Ips(out), c.expectedIps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingPageTest,
    ::testing::Values(
        // Page 2 keeps failing while announcing more pages: asked three times in all.
        FailingPageCase{"GivesUpWithTheCode",
                        {Page(0, true, {"10.1.0.1"}), Page(9, true, {"10.9.0.1"}),
                         Page(9, true, {}), Page(9, true, {}), Page(0, false, {"10.4.0.1"})},
                        9,
                        {1, 2, 2, 2},
                        {"10.0.0.1", "10.1.0.1"}},
        // Page 2 fails once, then arrives.
        FailingPageCase{
            "RecoversOnRetry",
            {Page(0, true, {"10.1.0.1"}), Page(9, true, {}), Page(0, false, {"10.2.0.1"})},
            0,
            {1, 2, 2},
            {"10.0.0.1", "10.1.0.1", "10.2.0.1"}},
        // A failing page that announces no more pages ends the list at once.
        FailingPageCase{"EndsWhenNoMorePages",
                        {Page(0, true, {"10.1.0.1"}), Page(4, false, {"10.9.0.1"})},
                        4,
                        {1, 2},
                        {"10.0.0.1", "10.1.0.1"}},
        // A broken connection ends the list with the client's code.
        FailingPageCase{"ConnectionLost",
                        {Page(0, true, {"10.1.0.1"}), test::ExceptionReply(kMethod)},
                        kCodeCallFailed,
                        {1, 2},
                        {"10.0.0.1", "10.1.0.1"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PagingTest, APageWithoutAListAddsNothing) {
    // The last page lacks field 6; it must not bring back the list of the page before.
    const std::string lastPage = test::RecordBytes([](apache::thrift::protocol::TProtocol& out) {
        out.writeFieldBegin("ReturnCode", test::proto::T_BYTE, 1);
        out.writeByte(0);
        out.writeFieldBegin("Attr2", test::proto::T_I32, 2);
        out.writeI32(0);
        out.writeFieldBegin("Attr3", test::proto::T_BOOL, 3);
        out.writeBool(false);
        out.writeFieldBegin("HasNextPage", test::proto::T_BOOL, 4);
        out.writeBool(false);
        out.writeFieldBegin("Attr5", test::proto::T_I32, 5);
        out.writeI32(0);
    });
    server.Answer(Page(0, true, {"10.1.0.1"}));
    server.Answer(test::RawStructReply(kMethod, lastPage));
    EXPECT_EQ(client.getStaticServerList(out, "中国", "广东", "", false), 0);
    EXPECT_EQ(Ips(out), (std::vector<std::string>{"10.0.0.1", "10.1.0.1"}));
}

TEST_F(PagingTest, AServerThatAnnouncesPagesForeverIsAskedABoundedNumberOfTimes) {
    FakeServer::Action endless;
    endless.kind = FakeServer::Action::Kind::kSend;
    endless.bytes = Page(0, true, {});
    server.SetFallback(endless);
    EXPECT_EQ(client.getStaticServerList(out, "中国", "广东", "", false), kCodeCallFailed);
    EXPECT_EQ(server.Requests().size(), static_cast<size_t>(ManagerClient::kMaxPages));
    EXPECT_EQ(Ips(out), (std::vector<std::string>{"10.0.0.1"}));
}

}  // namespace
}  // namespace orvalen
