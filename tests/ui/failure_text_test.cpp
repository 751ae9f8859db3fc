// Why a connect or link ended, as the status line words it under the outcome.

#include <gtest/gtest.h>

#include "ui/connect_steps.h"

namespace orvalen::ui {
namespace {

using session::Failure;
using session::FailureKind;

// Only a DialError shows its code: 657 appears in the text, while the 711 of EntryNotWritten does
// not. What the user can do goes on a second line, and an empty one adds no trailing newline, as
// the 691 row shows.
TEST(FailureTextTest, TheServicesTextAndUnderItWhatTheUserCanDo) {
    const struct {
        Failure failure;
        const wchar_t* text;
    } rows[] = {
        {{FailureKind::DialError, 657, L"设备类型不存在。", L"请安装 network-manager-l2tp"},
         L"错误：657 设备类型不存在。\n请安装 network-manager-l2tp"},
        {{FailureKind::DialError, 691, L"用户名或密码无效，远程访问被拒绝。", L""},
         L"错误：691 用户名或密码无效，远程访问被拒绝。"},
        {{FailureKind::EntryNotWritten, 711, L"无法启动远程访问服务。", L"NetworkManager 没有运行"},
         L"创建通行证失败！无法启动远程访问服务。\nNetworkManager 没有运行"},
        {{FailureKind::EntryNotWritten, 0, L"", L""}, L"创建通行证失败！"},
        {{FailureKind::LinkLost, 0, L"", L""}, L"连接中异常断开！"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FailureText(row.failure), row.text) << row.failure.code;
    }
    // The outcome comes first and the failure text follows after one newline, so a two-line
    // failure makes three lines.
    EXPECT_EQ(WithFailure(L"连接已断开！", FailureText(rows[0].failure)),
              L"连接已断开！\n错误：657 设备类型不存在。\n请安装 network-manager-l2tp");
}

}  // namespace
}  // namespace orvalen::ui
