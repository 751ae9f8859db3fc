#include "ui/timed_notice.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/dialogs.h"

namespace orvalen {

int ShowTimedNotice(QWidget* owner) {
    platform::MessageBoxRequest box;
    box.owner = owner;
    box.text = L"用户已在其它地方登录，程序将在3秒后退出";
    box.caption = L"提示";
    box.buttons = platform::DialogButtons::Ok;
    box.icon = platform::DialogIcon::Information;
    box.topmost = true;
    box.timeoutMs =
        static_cast<int>(platform::ScaledDuration(std::chrono::milliseconds(3000)).count());
    return platform::Dialogs().ShowMessageBox(box);
}

}  // namespace orvalen
