// The texts behind every proof of identity: MD5 digests, salts and the login's date text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rpc/date_time_text.h"
#include "rpc/digest.h"

namespace orvalen {
namespace {

struct DigestCase {
    std::string text;
    const char* hex;
};

TEST(Md5HexTest, MatchesKnownDigestsInUpperCase) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes.push_back(static_cast<char>(i));
    }
    const DigestCase cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        // Bytes above 0x7f count as unsigned, whatever the signedness of char.
        {"\xff", "00594FD4F42BA43FC1CA0427A0576295"},
        {allBytes, "E2C865DB4162BED963BFAA9EF6AC18F0"},
    };
    for (const DigestCase& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.hex) << "text of " << c.text.size() << " bytes";
    }
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           text[0] != '0';
}

TEST(MakeSaltTest, IsDecimalAndNeverRepeatsAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<std::string>> salts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&salts, t] {
            for (int i = 0; i < kPerThread; ++i) {
                salts[t].push_back(MakeSalt());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::string> seen;
    for (const auto& mine : salts) {
        // Within one thread each salt is larger than the one before.
        for (size_t i = 0; i < mine.size(); ++i) {
            ASSERT_TRUE(AllDigits(mine[i])) << mine[i];
            if (i > 0) {
                ASSERT_GT(std::stoull(mine[i]), std::stoull(mine[i - 1]));
            }
            seen.insert(mine[i]);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(DateTimeTextTest, IsMonthDayYearAndTwentyFourHourTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(DateTimeText(1457341501), "03/07/16 09:05:01");
    EXPECT_EQ(DateTimeText(1703980799), "12/30/23 23:59:59");
    EXPECT_EQ(DateTimeText(0), "01/01/70 00:00:00");
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // Local time: eight hours ahead of UTC, across midnight.
    EXPECT_EQ(DateTimeText(1703980799), "12/31/23 07:59:59");
    EXPECT_EQ(NowDateTimeText().size(), 17u);
}

}  // namespace
}  // namespace orvalen
