// Faults as the command line, the control input and the data file describe them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devserver/faults.h"
#include "devserver/update_http.h"

namespace orvalen::devserver {
namespace {

// One spec and the fault it must give. Items the text leaves out are expected at their defaults:
// no code, no delay, no close, and a count of 0.
struct SpecCase {
    const char* text;
    std::optional<int> code;
    int delayMs;
    bool close;
    int count;
};

TEST(FaultSpecTest, ParsesEveryItemInAnyOrder) {
    const SpecCase cases[] = {
        {"code=5", 5, 0, false, 0},
        {"code=-100", -100, 0, false, 0},
        {"delay=4000,count=2", std::nullopt, 4000, false, 2},
        {"close", std::nullopt, 0, true, 0},
        {"count=1,close,code=111,delay=10", 111, 10, true, 1},
    };
    for (const SpecCase& c : cases) {
        std::string error;
        const std::optional<Fault> fault = ParseFault(c.text, error);
        // Fatal, because the checks below dereference the optional.
        ASSERT_TRUE(fault) << c.text << ": " << error;
        EXPECT_EQ(fault->code, c.code) << c.text;
        EXPECT_EQ(fault->delayMs, c.delayMs) << c.text;
        EXPECT_EQ(fault->close, c.close) << c.text;
        EXPECT_EQ(fault->count, c.count) << c.text;
    }
}

TEST(FaultSpecTest, RefusesWhatItCannotRead) {
    // 128 is one more than a signed byte can hold, "close=1" gives a value to a plain flag, and
    // the doubled comma leaves an empty item between two good ones.
    for (const char* text :
         {"", "code=128", "code=", "code=5x", "delay=-1", "close=1", "hang", "code=1,,close"}) {
        std::string error;
        EXPECT_FALSE(ParseFault(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string error;
    // A method name alone is refused, as it says nothing about what should go wrong.
    EXPECT_FALSE(ParseNamedFault("GetUserInfo", error));
    // The fault part is well formed here, so the refusal has to come from the method name, which
    // has one letter too many.
    EXPECT_FALSE(ParseNamedFault("GetUserInfos:code=1", error));
    const std::optional<NamedFault> named = ParseNamedFault("UserLogout:code=3", error);
    ASSERT_TRUE(named) << error;
    EXPECT_EQ(named->method, "UserLogout");
    EXPECT_EQ(named->fault.code, 3);
}

// Take tells whether a fault applies to this call and uses up one of its counted calls. With a
// count of 2 the answers are true, true, false; a count left at its default sets no limit.
TEST(FaultTableTest, ACountedFaultEndsAfterItsCalls) {
    FaultTable table;
    Fault twice;
    twice.code = 5;
    twice.count = 2;
    table.Set("GetUserInfo", twice);
    Fault always;
    always.close = true;
    table.Set("UserLogout", always);

    EXPECT_TRUE(table.Take("GetUserInfo"));
    EXPECT_TRUE(table.Take("GetUserInfo"));
    EXPECT_FALSE(table.Take("GetUserInfo"));
    // No fault was ever set for this method.
    EXPECT_FALSE(table.Take("ActivateUserHeartbeat"));
    // Three calls in a row show that a fault without a count does not wear out.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(table.Take("UserLogout"));
    }
    // Clearing is what ends an uncounted fault.
    table.Clear();
    EXPECT_FALSE(table.Take("UserLogout"));
}

}  // namespace
}  // namespace orvalen::devserver

namespace orvalen::devserver {
namespace {

TEST(HttpFaultSpecTest, ParsesEveryItem) {
    std::string error;
    // The adjacent literals join into one spec, so the commas at the line ends are part of the
    // text.
    const auto fault = ParseHttpFault(
        "stall-after=10,cut-after=20,ignore-range,error=503,redirect-to=http://127.0.0.1:1/x,"
        "rate=4096,no-length,no-validator,count=2",
        error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(fault->stallAfter, 10);
    EXPECT_EQ(fault->cutAfter, 20);
    EXPECT_TRUE(fault->ignoreRange);
    EXPECT_EQ(fault->errorStatus, 503);
    // redirect-to sets the redirect flag as well as the target, so "redirect" need not be given
    // too.
    EXPECT_TRUE(fault->redirect);
    EXPECT_EQ(fault->redirectTo, "http://127.0.0.1:1/x");
    EXPECT_EQ(fault->bytesPerSecond, 4096);
    EXPECT_TRUE(fault->noLength);
    EXPECT_TRUE(fault->noValidator);
    EXPECT_EQ(fault->count, 2);

    // The bare flag leaves the target empty. The same result shows the defaults of items not
    // given: stallAfter is -1 rather than 0, and count is 0.
    const auto plain = ParseHttpFault("redirect", error);
    ASSERT_TRUE(plain) << error;
    EXPECT_TRUE(plain->redirect);
    EXPECT_EQ(plain->redirectTo, "");
    EXPECT_EQ(plain->stallAfter, -1);
    EXPECT_FALSE(plain->noLength);
    EXPECT_FALSE(plain->noValidator);
    EXPECT_EQ(plain->count, 0);
}

TEST(HttpFaultSpecTest, RefusesWhatItCannotRead) {
    // 200 and 600 are refused as error statuses, while 503 is accepted above. "count=0" is refused
    // although 0 is what a spec without a count gives, so no limit is expressed by leaving the
    // item out.
    for (const char* text :
         {"", "error=200", "error=600", "stall-after=", "cut-after=-1", "rate=0", "ignore-range=1",
          "no-length=1", "redirect-to=", "count=0", "slow", "redirect,,count=1"}) {
        std::string error;
        EXPECT_FALSE(ParseHttpFault(text, error)) << text;
        // A refusal must also say why.
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace orvalen::devserver
