/*
 * Turns the session's failure and reconnect values into the Chinese texts of the status line. Both
 * functions are stateless switches, and a value that needs no text leaves its switch and ends in
 * an empty string, which WithFailure in the header takes as nothing to add.
 */
#include "ui/connect_steps.h"

#include "app/number_text.h"

namespace orvalen::ui {

namespace {

// What the user can do about a failure goes on the line under it.
std::wstring WithCause(const std::wstring& text, const std::wstring& cause) {
    return cause.empty() ? text : text + L"\n" + cause;
}

}  // namespace

std::wstring FailureText(const session::Failure& failure) {
    using session::FailureKind;
    switch (failure.kind) {
        // The code is shown as a decimal number before the service's own text: code 691 begins
        // "错误：691 ", and a cause, if any, follows on a second line.
        case FailureKind::DialError:
            return WithCause(L"错误：" + IntToWString(static_cast<int>(failure.code)) + L" " +
                                 failure.serviceText,
                             failure.cause);
        case FailureKind::EntryNotWritten:
            return WithCause(L"创建通行证失败！" + failure.serviceText, failure.cause);
        case FailureKind::NoLine:
            return L"获取线路失败！";
        case FailureKind::LinkLost:
            return L"连接中异常断开！";
        case FailureKind::UserCheckFailed:
            return L"验证用户失败！";
        case FailureKind::NothingToPick:
            return L"所选范围内没有可用线路，请重新选择线路或协议！";
        case FailureKind::NothingLeft:
            return L"没有可用时间及流量！";
        case FailureKind::DynamicLinesNotAllowed:
            return L"黄金用户不能使用动态线路！";
        case FailureKind::SignedInElsewhere:
            return L"账号已在别处登录！";
        // Listed by name instead of a default label, so a compiler that checks enum switches can
        // point out a new kind without a text.
        case FailureKind::None:
            break;
    }
    return {};
}

std::wstring ReconnectText(const session::ReconnectDecision& decision) {
    switch (decision.action) {
        case session::AfterLinkEnd::NextLine:
            return L"连接下一条线路……";
        case session::AfterLinkEnd::RetryForever:
            return L"不限次重试……";
        case session::AfterLinkEnd::Retry:
            // The attempt number is printed as the decision carries it: 3 gives "正在进行第3次重试……".
            return L"正在进行第" + IntToWString(decision.attempt) + L"次重试……";
        case session::AfterLinkEnd::GiveUp:
        case session::AfterLinkEnd::Stop:
            break;
    }
    return {};
}

}  // namespace orvalen::ui
