/*
 * Checks the message box layer: the scripted service that stands in for a user, and the
 * process-wide choice of service. A scripted box takes the next pushed answer, or a default when
 * none is left, and is recorded for later inspection. Dialogs() hands out the console service
 * until SetDialogService installs another, and again after it is given nullptr.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/dialogs.h"
#include "platform/scripted_dialogs.h"

namespace orvalen::platform {
namespace {

// By default a box with an OK button and no timeout, so a test states only what matters to it.
MessageBoxRequest Box(std::wstring text, DialogButtons buttons = DialogButtons::Ok,
                      int timeoutMs = 0) {
    MessageBoxRequest r;
    r.text = std::move(text);
    r.caption = L"提示";
    r.buttons = buttons;
    r.timeoutMs = timeoutMs;
    return r;
}

// Answers are used in the order they were pushed. Once both are spent, a box without a timeout
// gives kIdOk and one with 3000 ms gives kIdTimeout.
TEST(ScriptedDialogs, AnswersFromTheScriptThenByDefault) {
    ScriptedDialogService dialogs;
    dialogs.PushAnswer(kIdNo);
    dialogs.PushAnswer(kIdCancel);
    EXPECT_EQ(dialogs.ShowMessageBox(Box(L"a", DialogButtons::YesNo)), kIdNo);
    EXPECT_EQ(dialogs.ShowMessageBox(Box(L"b", DialogButtons::OkCancel, 3000)), kIdCancel);
    EXPECT_EQ(dialogs.ShowMessageBox(Box(L"c")), kIdOk);
    EXPECT_EQ(dialogs.ShowMessageBox(Box(L"用户已在其它地方登录", DialogButtons::Ok, 3000)),
              kIdTimeout);

    const auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].text, L"a");
    EXPECT_EQ(requests[0].buttons, DialogButtons::YesNo);
    EXPECT_EQ(requests[1].timeoutMs, 3000);
    EXPECT_EQ(requests[3].text, L"用户已在其它地方登录");
    EXPECT_EQ(requests[3].caption, L"提示");

    dialogs.Clear();
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST(ScriptedDialogs, RecordsBoxesFromManyThreads) {
    ScriptedDialogService dialogs;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dialogs] {
            for (int i = 0; i < 50; ++i) {
                dialogs.ShowMessageBox(Box(L"x"));
            }
        });
    }
    // Waits before the joins, so the count is reached while the threads may still be running: 4
    // threads with 50 boxes each make 200.
    EXPECT_TRUE(dialogs.WaitForCount(200, std::chrono::milliseconds(60000)));
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(dialogs.Count(), 200u);
    // No box number 201 will come, so this must give up after its 1 ms and report false.
    EXPECT_FALSE(dialogs.WaitForCount(201, std::chrono::milliseconds(1)));
}

TEST(Dialogs, ConsoleServiceUntilOneIsSet) {
    testing::internal::CaptureStdout();
    MessageBoxRequest box = Box(L"已经有一个程序实例在运行！", DialogButtons::YesNo);
    // The console service answers kIdOk even to a Yes/No box, so callers cannot count on getting
    // one of the buttons they offered.
    EXPECT_EQ(Dialogs().ShowMessageBox(box), kIdOk);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("提示"), std::string::npos) << printed;
    EXPECT_NE(printed.find("已经有一个程序实例在运行！"), std::string::npos) << printed;

    ScriptedDialogService scripted;
    scripted.PushAnswer(kIdYes);
    SetDialogService(&scripted);
    EXPECT_EQ(Dialogs().ShowMessageBox(box), kIdYes);
    EXPECT_EQ(scripted.Count(), 1u);
    // The scripted service is a local object, so it has to be taken out before it goes out of
    // scope. The unchanged count below shows that later boxes no longer reach it.
    SetDialogService(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dialogs().ShowMessageBox(box), kIdOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scripted.Count(), 1u);
}

}  // namespace
}  // namespace orvalen::platform
