// VpnLinkDialer over the simulated remote-access service: the entry it writes, the dial and its
// reports, hang-up, statistics, and what it leaves behind.

#include "dialer/ras_states.h"
#include "dialer/vpn_link_dialer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/text_convert.h"
#include "platform/ras/simulated_ras.h"
#include "tests/support/test_env.h"

namespace orvalen {
namespace {

using namespace std::chrono_literals;
using namespace platform::ras;

// The credentials whose absence from the phone book and the traces is checked: long and
// distinctive, so that nothing else written there can hold them by chance.
constexpr wchar_t kPassword[] = L"dial-secret-Tn5-never-in-the-book";
constexpr wchar_t kPreSharedKey[] = L"psk-secret-Rb2-never-in-the-book";

// What the dialer reports to: records every report.
class RecordingWindow {
  public:
    // The returned closure keeps a pointer to this window, so the window has to outlive whatever
    // reports through it. Each report is stored under the lock, so one can arrive while the test
    // waits or reads.
    DialReportHandler Handler() {
        return [this](const DialReport& report) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(report);
            cv_.notify_all();
        };
    }
    // Waits until a post ends the dial (connected or an error).
    bool WaitForDialEnd() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the latest report is looked at. A dial that ended before the call returns at once,
        // and so would the last report of an earlier dial, so Clear() comes before a second dial.
        // False means ten seconds passed without an end.
        return cv_.wait_for(lock, 10s, [this] {
            // The error is tested apart from the state because a failed dial reports state 0,
            // which is also RASCS_OpenPort. {0, 691} ends the wait, {0, 0} does not.
            return !posted_.empty() &&
                   (posted_.back().error != 0 || posted_.back().state == RASCS_Connected);
        });
    }
    // Hands out a copy made under the lock, so a test can walk it while further reports come in.
    // Calling back() on it needs at least one report.
    std::vector<DialReport> Posts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DialReport> posted_;
};

// The order of the members matters. They are built before the constructor's body uses them and
// destroyed in reverse, so the dialer goes first, while the window it reports to and the service
// it hangs up on still exist.
class DialerTest : public ::testing::Test {
  protected:
    DialerTest() {
        SimulatedRas::Script script;
        script.stepDelay = 1ms;
        // Counted on the fixture's own clock: a link that was hung up stays with the service until
        // a test moves `now` on by 200.
        script.hangUpDelay = 200ms;
        // The service reads its time from `now`, which stands still unless a test adds to it.
        // Durations can therefore be compared exactly, and long waits cost no real time.
        ras = std::make_shared<SimulatedRas>(
            script, [this] { return std::chrono::milliseconds(now.load()); });
        dialer = std::make_unique<VpnLinkDialer>(window.Handler(), ras, book, kPreSharedKey);
        dialer->setUserName(L"alice");
        dialer->setPassword(kPassword);
        dialer->setPhoneNumber(L"10.11.1.21");
    }

    // Writes the entry, dials, and waits for the dial's end; true when it came up.
    bool Connect(int useL2tp) {
        int error = 0;
        window.Clear();
        // The chain stops at the first step that fails, so nothing is dialed without an entry, and
        // back() is reached only once a report is there. The same useL2tp goes to both calls, as
        // the entry and the dial have to agree on the protocol.
        return dialer->createVpnEntry(useL2tp) && dialer->dialVpn(useL2tp, error) &&
               window.WaitForDialEnd() && window.Posts().back().state == RASCS_Connected;
    }

    std::atomic<long long> now{1000};
    const std::string book = test::TemporaryRoot() + "/cd.pbk";
    RecordingWindow window;
    std::shared_ptr<SimulatedRas> ras;
    std::unique_ptr<VpnLinkDialer> dialer;
};

// Every state a dial passes through shows a text in words; none shows the service's identifier
// ("RASCS_DeviceConnected"). The three decisive states have none: the window acts on them.
TEST(RasStateTextTest, EveryStateHasWordsAndNoIdentifier) {
    std::vector<std::uint32_t> states;
    for (std::uint32_t state = 0; state <= 24; ++state) {
        states.push_back(state);
    }
    // The states in which a dial pauses for the user are numbered from 0x1000, apart from the
    // running ones, so they need a range of their own.
    for (std::uint32_t state = 0x1000; state <= 0x1004; ++state) {
        states.push_back(state);
    }
    for (const std::uint32_t state : states) {
        const std::optional<std::wstring> text = dialer::RasStateStatusText(state);
        ASSERT_TRUE(text.has_value()) << state;
        EXPECT_FALSE(text->empty()) << state;
        // Stricter than looking for "RASCS_": a single capital letter or underscore fails.
        // "RASCS_PortOpened" would be caught at its first letter, while Chinese text passes.
        EXPECT_TRUE(std::none_of(text->begin(), text->end(),
                                 [](wchar_t c) { return (c >= L'A' && c <= L'Z') || c == L'_'; }))
            << state << ": " << WStringToUtf8(*text);
    }
    for (const std::uint32_t decisive :
         {std::uint32_t{RASCS_Connected}, std::uint32_t{RASCS_Disconnected},
          dialer::LinkClosedState}) {
        EXPECT_FALSE(dialer::RasStateStatusText(decisive).has_value()) << decisive;
    }
}

TEST(RealmNameTest, RealmLinkModeAndTypeText) {
    struct Case {
        const wchar_t* realm;
        int linkMode;
        const wchar_t* typeText;
        const wchar_t* expected;
    };
    // An empty realm becomes "VPN". The link mode is appended only when it is 0 or 1 and the type
    // text contains 动态, wherever it stands: k7 with mode 1 gives "k7_1" for 混拨动态 but plain "k7"
    // for 静态.
    const Case cases[] = {
        {L"", 0, L"动态线路", L"VPN_0"},  {L"", 1, L"动态线路", L"VPN_1"},
        {L"", 2, L"动态线路", L"VPN"},    {L"", 0, L"静态独享", L"VPN"},
        {L"k7", 0, L"静态独享", L"k7"},   {L"k7", 1, L"静态", L"k7"},
        {L"k7", 1, L"混拨动态", L"k7_1"}, {L"", -1, L"动态", L"VPN"},
    };
    // One dialer serves all the cases, so each call must replace the former name and not add to
    // it: after "VPN_0" comes "VPN_1", not "VPN_0_1".
    VpnLinkDialer dialer([](const DialReport&) {}, std::make_shared<SimulatedRas>(), "unused.pbk",
                         L"abc");
    for (const Case& c : cases) {
        dialer.setRealmName(c.realm, c.linkMode, c.typeText);
        EXPECT_EQ(dialer.realmName(), c.expected)
            << WStringToUtf8(c.realm) << " / " << c.linkMode << " / " << WStringToUtf8(c.typeText);
    }
}

TEST_F(DialerTest, TheEntryAndTheDialFollowTheProtocol) {
    struct Case {
        int useL2tp;
        std::uint32_t strategy;
        std::uint32_t options2;
        const wchar_t* dialedUser;
        bool keyStored;
    };
    // Both passes have the same realm name set, yet only L2TP appends it to the user name. L2TP
    // runs first, so the PPTP pass also shows that no key stays behind from the pass before.
    const Case cases[] = {
        {1, VS_L2tpOnly, RASEO2_UsePreSharedKey, L"alice@VPN_0", true},
        {0, VS_PptpOnly, 0, L"alice", false},
    };
    dialer->setRealmName(L"", 0, L"动态线路");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useL2tp);
        ASSERT_TRUE(Connect(c.useL2tp));

        const std::optional<RasEntry> entry = ras->Entry(book, L"cdvpn");
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->type, RASET_Vpn);
        EXPECT_EQ(entry->options, 0x410u);
        EXPECT_EQ(entry->options2, c.options2);
        EXPECT_EQ(entry->vpnStrategy, c.strategy);
        EXPECT_EQ(entry->netProtocols, RASNP_Ip);
        EXPECT_EQ(entry->encryptionType, ET_Optional);
        EXPECT_EQ(entry->idleDisconnectSeconds, 10u);
        EXPECT_EQ(entry->networkOutageTime, 10u);
        EXPECT_EQ(entry->localPhoneNumber, L"10.11.1.21");
        EXPECT_EQ(entry->deviceType, RASDT_Vpn);
        EXPECT_GE(entry->size, kRasEntryRecordSize);

        // The stored account is the bare user name under both protocols; the "@VPN_0" of an L2TP
        // dial exists only in the dial itself.
        const auto account = ras->StoredCredentials(book, L"cdvpn", RASCM_UserName);
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->userName, L"alice");
        const auto key = ras->StoredCredentials(book, L"cdvpn", RASCM_PreSharedKey);
        EXPECT_EQ(key.has_value(), c.keyStored);
        if (key) {
            EXPECT_EQ(key->password, kPreSharedKey);
        }

        // The service keeps the dials of both passes, so the last record is the one of this pass.
        // It shows that the password was handed over with the dial, which is why the book can do
        // without it.
        const SimulatedRas::DialRecord dial = ras->Dials().back();
        EXPECT_EQ(dial.userName, c.dialedUser);
        EXPECT_TRUE(dial.passwordGiven);
        EXPECT_EQ(dial.phoneNumber, L"10.11.1.21");

        // The phone book never holds the password or the key.
        const std::string file = test::ReadFile(book);
        // Finding the address first proves that the book was read and has content; without that,
        // an empty text would pass the two searches below.
        EXPECT_NE(file.find("10.11.1.21"), std::string::npos);
        EXPECT_EQ(file.find(WStringToUtf8(kPassword)), std::string::npos);
        EXPECT_EQ(file.find(WStringToUtf8(kPreSharedKey)), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(book.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: the owner may read and
        // write, nobody else has access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        EXPECT_TRUE(dialer->disconnect());
        EXPECT_TRUE(dialer->deleteVpnEntry());
        EXPECT_FALSE(ras->Entry(book, L"cdvpn").has_value());
    }
}

TEST_F(DialerTest, AServerAddressOf128CharactersIsWrittenWholeAndOf129Refused) {
    // The limit counts the characters themselves, without a terminator: 128 fit, and one more is
    // refused, not cut off.
    const std::wstring longest(RAS_MaxPhoneNumber, L'a');
    dialer->setPhoneNumber(longest);
    ASSERT_TRUE(dialer->createVpnEntry(1));
    EXPECT_EQ(ras->Entry(book, L"cdvpn")->localPhoneNumber, longest);

    // Too long: refused, and the entry written before is gone too.
    dialer->setPhoneNumber(longest + L"a");
    EXPECT_FALSE(dialer->createVpnEntry(1));
    EXPECT_NE(dialer->lastEntryError(), 0u);
    EXPECT_FALSE(ras->Entry(book, L"cdvpn").has_value());
}

// The second entry differs in both address and protocol, so whatever survived from the first one
// would show.
TEST_F(DialerTest, CreatingTheEntryReplacesOneThatExists) {
    ASSERT_TRUE(dialer->createVpnEntry(1));
    dialer->setPhoneNumber(L"10.9.9.9");
    ASSERT_TRUE(dialer->createVpnEntry(0));

    const auto entry = ras->Entry(book, L"cdvpn");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->localPhoneNumber, L"10.9.9.9");
    EXPECT_EQ(entry->vpnStrategy, VS_PptpOnly);
    // The L2TP key of the replaced entry went with it.
    EXPECT_FALSE(ras->StoredCredentials(book, L"cdvpn", RASCM_PreSharedKey).has_value());
    const std::string file = test::ReadFile(book);
    // The first and the last place of the section header are the same, so the book does not hold
    // the entry twice.
    EXPECT_EQ(file.find("[cdvpn]"), file.rfind("[cdvpn]"));
    EXPECT_EQ(file.find("10.11.1.21"), std::string::npos);
}

TEST_F(DialerTest, ADialThatCannotStartLeavesNoEntryAndNoLink) {
    // A refused dial fails inside dialVpn, which returns false and gives the code through its
    // argument. A dial that fails later, as with FailNextDials, has dialVpn return true and sends
    // the code as a report.
    ras->RefuseDials(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    ASSERT_TRUE(dialer->createVpnEntry(1));
    int error = 0;
    EXPECT_FALSE(dialer->dialVpn(1, error));

    EXPECT_EQ(error, static_cast<int>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    EXPECT_FALSE(ras->Entry(book, L"cdvpn").has_value());
    EXPECT_EQ(dialer->connHandle(), kNoConnection);
    // The service had made a connection for the refused start: it was hung up.
    EXPECT_EQ(ras->HangUps(), 1);
    // Nothing started, so nothing is reported: the caller learns of the refusal from the return
    // value alone.
    EXPECT_TRUE(window.Posts().empty());
}

TEST_F(DialerTest, ADialReportsItsStatesInOrderThenConnected) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Connect(1));
    // The capture ends as soon as the connected report has been seen. A state therefore has to be
    // traced before it is reported, or the last line could be missing here.
    const std::string traces = testing::internal::GetCapturedStdout();

    std::vector<std::uint32_t> states;
    for (const DialReport& p : window.Posts()) {
        EXPECT_EQ(p.error, 0u);
        states.push_back(p.state);
    }
    const std::vector<std::uint32_t> expected = {RASCS_OpenPort,
                                                 RASCS_PortOpened,
                                                 RASCS_ConnectDevice,
                                                 RASCS_DeviceConnected,
                                                 RASCS_AllDevicesConnected,
                                                 RASCS_Authenticate,
                                                 RASCS_Authenticated,
                                                 RASCS_Connected};
    // The lists are compared whole, so a state that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(states, expected);
    EXPECT_NE(traces.find("Opening port...\nPort opened.\nConnecting device...\n"),
              std::string::npos)
        << traces;
    EXPECT_NE(traces.find("Authentication complete.\nConnection completed.\n"), std::string::npos)
        << traces;
    EXPECT_EQ(traces.find(WStringToUtf8(kPassword)), std::string::npos);
}

TEST_F(DialerTest, ADialErrorIsOneReportWithTheCodeAndItsTextTraced) {
    // The count of 1 covers the next dial only, which lets the one at the end of the test connect.
    ras->FailNextDials(ERROR_AUTHENTICATION_FAILURE, 1);
    testing::internal::CaptureStdout();
    int error = 0;
    ASSERT_TRUE(dialer->createVpnEntry(1));
    ASSERT_TRUE(dialer->dialVpn(1, error));
    ASSERT_TRUE(window.WaitForDialEnd());
    const std::string traces = testing::internal::GetCapturedStdout();

    const std::vector<DialReport> posts = window.Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().state, 0u);
    EXPECT_EQ(posts.back().error, ERROR_AUTHENTICATION_FAILURE);
    // Written as i + 1 < size() to leave out the last report, the error itself. None before it may
    // carry an error or claim a connection.
    for (std::size_t i = 0; i + 1 < posts.size(); ++i) {
        EXPECT_EQ(posts[i].error, 0u);
        EXPECT_NE(posts[i].state, RASCS_Connected);
    }
    // The trace is UTF-8, as every other line of it.
    const std::string text = WStringToUtf8(dialer->errorText(ERROR_AUTHENTICATION_FAILURE));
    EXPECT_FALSE(text.empty());
    // The code is traced as a decimal number, 691 for a failed authentication, followed by the
    // text the dialer itself gives for it.
    EXPECT_NE(traces.find("Error: 691 - " + text + "\n"), std::string::npos) << traces;

    // The next dial goes through.
    ASSERT_TRUE(Connect(1));
}

TEST_F(DialerTest, StatisticsCountProgramTimeFromTheLinkComingUp) {
    EXPECT_FALSE(dialer->getLinkStatistics().has_value());
    ASSERT_TRUE(Connect(1));
    // The clock did not move during the dial, so the link came up at 1000 and is read at 91500:
    // exactly 90500 ms.
    now += 90500;
    const auto statistics = dialer->getLinkStatistics();
    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(statistics->connectDurationMs, 90500u);

    // Dropped by the far end: no statistics any more.
    ASSERT_TRUE(ras->DropLink());
    EXPECT_FALSE(dialer->getLinkStatistics().has_value());
}

TEST_F(DialerTest, AScriptedDropEndsTheStatistics) {
    // Starts from the script in force and changes one field, which keeps the short delays set by
    // the fixture.
    SimulatedRas::Script script = ras->CurrentScript();
    script.dropAfter = 40s;
    ras->SetScript(script);
    ASSERT_TRUE(Connect(0));
    // The limit itself counts as dropped: at 39999 ms the link is still up, and one millisecond
    // later, at 40000, it is gone.
    now += 39999;
    EXPECT_TRUE(dialer->getLinkStatistics().has_value());
    now += 1;
    EXPECT_FALSE(dialer->getLinkStatistics().has_value());
}

TEST_F(DialerTest, RandomDropsComeWithinTheirBoundAtDifferentMoments) {
    SimulatedRas::Script script = ras->CurrentScript();
    script.dropWithin = 100s;
    ras->SetScript(script);
    std::vector<long long> droppedAfter;
    for (int link = 0; link < 8; ++link) {
        ASSERT_TRUE(Connect(link % 2));
        const long long upAt = now;
        EXPECT_TRUE(dialer->getLinkStatistics().has_value());
        // Steps a second at a time, so a drop after 12.3 s is noted as 13000. The bound ends the
        // loop at 101000 at the latest, past the 100 s within which each link has to drop.
        while (dialer->getLinkStatistics().has_value() && now - upAt <= 100000) {
            now += 1000;
        }
        EXPECT_FALSE(dialer->getLinkStatistics().has_value())
            << "link " << link << " never dropped";
        droppedAfter.push_back(now - upAt);
        dialer->disconnect();
        // Moves the clock well past the 200 ms hang-up delay before the next link is dialed.
        now += 1000;
    }
    std::sort(droppedAfter.begin(), droppedAfter.end());
    // After sorting, the first and the last are equal only if all eight are, so two different
    // moments are enough to pass.
    EXPECT_NE(droppedAfter.front(), droppedAfter.back()) << "every link dropped at the same moment";
}

TEST_F(DialerTest, AHungUpLinkIsGoneAfterTheServiceLetsItGo) {
    // Nothing hung up yet: nothing to wait for.
    EXPECT_TRUE(dialer->hungUpLinkGone());
    ASSERT_TRUE(Connect(1));
    ASSERT_TRUE(dialer->disconnect());
    EXPECT_EQ(dialer->connHandle(), kNoConnection);
    // The dialer gives up its handle at once, but the service still holds the link because the
    // clock has not moved. A caller that needs the link really gone has to ask this, not look at
    // the handle.
    EXPECT_FALSE(dialer->hungUpLinkGone());
    now += 200;
    EXPECT_TRUE(dialer->hungUpLinkGone());
    // No link left: the hang-up is refused.
    EXPECT_FALSE(dialer->disconnect());
}

TEST_F(DialerTest, TheDialerLeavesNoLinkAndNoEntryBehind) {
    ASSERT_TRUE(Connect(1));
    ASSERT_TRUE(ras->LinkUp());
    dialer.reset();
    // The fixture shares the service with the dialer, so it can still be asked after the dialer is
    // destroyed.
    EXPECT_FALSE(ras->LinkUp());
    EXPECT_FALSE(ras->Entry(book, L"cdvpn").has_value());
}

// ---- The simulated service's scripts --------------------------------------------------------

TEST(SimulatedRasScriptTest, ScriptTexts) {
    std::string error;
    // Parts are separated by commas. A failure is a code and a count; the drop times are in
    // seconds, the step and hang-up delays in milliseconds.
    const auto all = SimulatedRas::ParseScript(
        "fail=691:2,refuse=623,drop-after=40,drop-within=30,delay=5,hangup=0", error);
    ASSERT_TRUE(all.has_value()) << error;
    EXPECT_EQ(all->failCode, 691u);
    EXPECT_EQ(all->failCount, 2);
    EXPECT_EQ(all->refuseCode, 623u);
    EXPECT_EQ(all->dropAfter, 40s);
    EXPECT_EQ(all->dropWithin, 30s);
    EXPECT_EQ(all->stepDelay, 5ms);
    EXPECT_EQ(all->hangUpDelay, 0ms);

    const auto every = SimulatedRas::ParseScript("fail=678", error);
    ASSERT_TRUE(every.has_value()) << error;
    // Without a count the failure has no end, which is kept as a negative number; 0 is the count
    // when no failure is scripted.
    EXPECT_LT(every->failCount, 0);
    const auto none = SimulatedRas::ParseScript("", error);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->failCount, 0);
    EXPECT_FALSE(none->dropAfter.has_value());

    // Missing values, words in place of numbers, negative numbers and unknown names are refused.
    // Zero is refused for a failure code or a drop time, though the hang-up delay above accepts
    // it.
    for (const char* bad : {"fail=", "fail=0", "fail=691:x", "bogus=1", "delay=-1",
                            "drop-after=forty", "refuse", "drop-after=0", "drop-within=0"}) {
        EXPECT_FALSE(SimulatedRas::ParseScript(bad, error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST_F(DialerTest, FailNextTwoDialsThenConnect) {
    std::string error;
    // This replaces the fixture's script as a whole, so the delay is given again to keep the dials
    // short.
    SimulatedRas::Script script = *SimulatedRas::ParseScript("fail=691:2,delay=1", error);
    ras->SetScript(script);
    for (int i = 0; i < 2; ++i) {
        int code = 0;
        // Without this the second pass would find the first one's 691 report and stop waiting
        // before its own dial had ended.
        window.Clear();
        ASSERT_TRUE(dialer->createVpnEntry(1));
        ASSERT_TRUE(dialer->dialVpn(1, code));
        ASSERT_TRUE(window.WaitForDialEnd());
        EXPECT_EQ(window.Posts().back().error, 691u) << i;
        dialer->disconnect();
    }
    EXPECT_TRUE(Connect(1));
}

TEST_F(DialerTest, EntryNamesAndTextsThatWouldBreakThePhoneBookAreRefused) {
    // Written as it stands, the line breaks would end the number's line and open a section of
    // their own with a different server.
    dialer->setPhoneNumber(L"10.0.0.1\n[evil]\nPhoneNumber=6.6.6.6");
    EXPECT_FALSE(dialer->createVpnEntry(1));
    EXPECT_EQ(dialer->lastEntryError(), ERROR_INVALID_PARAMETER);
    // The text is refused as a whole, so no part of it reaches the book, not even the valid
    // address before the first line break.
    EXPECT_EQ(test::ReadFile(book).find("evil"), std::string::npos);
}

}  // namespace
}  // namespace orvalen
