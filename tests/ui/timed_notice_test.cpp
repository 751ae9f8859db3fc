// ShowTimedNotice: the sign-in-elsewhere notice that closes itself.

#include <QTest>

#include "platform/clock.h"
#include "platform/qt/qt_dialog_service.h"
#include "tests/support/window_fixture.h"
#include "ui/timed_notice.h"

namespace orvalen::ui::test {
namespace {

TEST_F(MainWndTest, TimedNoticeAsksForItsTexts) {
    TestMainWnd& w = Open();
    ShowTimedNotice(&w);
    ASSERT_EQ(dialogs.Count(), 1u);
    const platform::MessageBoxRequest box = dialogs.Requests()[0];
    EXPECT_EQ(box.text, L"用户已在其它地方登录，程序将在3秒后退出");
    EXPECT_EQ(box.caption, L"提示");
    EXPECT_EQ(box.buttons, platform::DialogButtons::Ok);
    EXPECT_EQ(box.icon, platform::DialogIcon::Information);
    EXPECT_TRUE(box.topmost);
    EXPECT_EQ(box.owner, static_cast<void*>(&w));
    // 3 seconds of the program clock.
    EXPECT_EQ(box.timeoutMs, platform::ScaledDuration(std::chrono::milliseconds(3000)).count());
}

TEST_F(MainWndTest, TimedNoticeClosesItselfWithNobodyThere) {
    TestMainWnd& w = Open();
    w.show();
    platform::QtDialogService real;
    platform::SetDialogService(&real);
    // Nobody presses OK: the box ends by its time-out.
    EXPECT_EQ(ShowTimedNotice(&w), platform::kIdTimeout);
    platform::SetDialogService(&dialogs);
}

}  // namespace
}  // namespace orvalen::ui::test
