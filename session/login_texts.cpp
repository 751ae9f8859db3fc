#include "session/login_texts.h"

namespace orvalen::session {

namespace {

struct LoginText {
    int code;
    const wchar_t* text;
};

constexpr LoginText kLoginTexts[] = {
    {0, L"登录成功！"},
    {1, L"用户名不合法，请重新输入!"},
    {2, L"密码为空，请输入"},
    {3, L"用户名不存在"},
    {4, L"密码错误，请重新输入"},
    {5, L"读取数据库用户信息发生错误"},
    {6, L"用户未激活，请先激活此用户再登录"},
    {7, L"用户未激活，并已经过期;请重新注册！"},
    {9, L"当前用户的连接数为0,登录失败！"},
    {12, L"登录IP不是有效的IP格式！"},
    {15, L"该手机号注册数量已达到限制！"},
    {20, L"用户类型错误！"},
    {21, L"非包月用户不能以“消耗时间模式”登录！"},
    {22, L"用户不存在，请重新注册！"},
    {-1, L"网络错误，请检查网络"},
    {-2, L"客户端错误，请检查机器环境"},
    // The server, not this computer: it could not be reached, or did not answer in time.
    {-5, L"无法连接到服务器，请检查网络后重试"},
    {-6, L"服务器没有及时响应，请稍后重试"},
};

}  // namespace

std::wstring LoginCodeText(int code) {
    for (const LoginText& row : kLoginTexts) {
        if (row.code == code) {
            return row.text;
        }
    }
    return L"请重启本地连接或联系客服！";
}

}  // namespace orvalen::session
