/*
 * Hands the scaled 3000 ms to the message box as its time-out and passes the box's answer straight
 * back to the caller.
 */
#include "ui/timed_notice.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/dialogs.h"

namespace orvalen {

int ShowTimedNotice(QWidget* owner) {
    const auto timeout = platform::ScaledDuration(std::chrono::milliseconds(3000));
    return platform::ShowMessageBox(owner, L"用户已在其它地方登录，程序将在3秒后退出", L"提示",
                                    platform::DialogButtons::Ok, platform::DialogIcon::Information,
                                    /*topmost=*/true, static_cast<int>(timeout.count()));
}

}  // namespace orvalen
