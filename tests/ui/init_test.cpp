// InitWindow: the control lookup with its failure path, and the creation of the server client.

#include <QFile>
#include <string>

#include "app/server_address.h"
#include "rpc/manager_client.h"
#include "skin/skin_resources.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"
#include "ui/toolkit/modal_loops.h"

namespace orvalen::ui::test {
namespace {

// The real skin with every mention of one control's name changed, so the skin lacks it.
QString SkinWithout(const std::string& control) {
    InitSkinResources();
    QFile real(QStringLiteral(":/skin/MainWnd.xml"));
    EXPECT_TRUE(real.open(QIODevice::ReadOnly));
    std::string xml = real.readAll().toStdString();
    std::size_t changed = 0;
    for (std::size_t at = xml.find(control); at != std::string::npos;
         at = xml.find(control, at + control.size() + 1)) {
        xml.insert(at + control.size(), "X");
        ++changed;
    }
    EXPECT_GT(changed, 0u) << control << " is not in the skin";
    const std::string path = orvalen::test::TemporaryRoot() + "/skin-without-" + control + ".xml";
    EXPECT_TRUE(orvalen::test::WriteFile(path, xml));
    return QString::fromStdString(path);
}

// First, middle and last of the lookup list, and the header item found through its list.
class MissingControlTest : public MainWndTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingControlTest, TakesTheFailurePath) {
    TestMainWnd& w = Open(SkinWithout(GetParam()));

    ASSERT_EQ(dialogs.Count(), 1u);
    const platform::MessageBoxRequest box = dialogs.Requests().front();
    EXPECT_EQ(box.text, L"初始化界面控件句柄失败！");
    EXPECT_EQ(box.caption, L"初始化错误");
    EXPECT_EQ(box.buttons, platform::DialogButtons::Ok);
    EXPECT_EQ(box.owner, static_cast<void*>(&w));
    EXPECT_TRUE(toolkit::QuitMessagePending());
    // Nothing after the lookup ran: no client, and the window never initialises.
    EXPECT_EQ(w.Client(), nullptr);
    EXPECT_TRUE(w.Of(toolkit::kWindowInit).empty());
    // The modal run ends at once, without showing the window.
    EXPECT_EQ(w.ShowModal(), 0);
    EXPECT_FALSE(w.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Lookup, MissingControlTest,
                         ::testing::Values("BtnOfBuy", "CBoxOfRememberPwd", "ListOfServers",
                                           "ListHeadOfInfo", "LabOfConnectTime"));

TEST_F(MainWndTest, CompleteSkinCreatesTheClientAndInitialises) {
    struct Case {
        const char* host;  // ORVALEN_SERVER_HOST; nullptr: the built-in name
        std::optional<std::string> resolved;
        std::string expectedHost;
    };
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.3", 1);
    const Case cases[] = {
        // Named in the environment: used as given, wherever its lookup would lead.
        {"127.0.0.1", "198.51.100.7", "127.0.0.1"},
        {"localhost", std::nullopt, "localhost"},
        // The built-in name resolving elsewhere than the built-in address: that address.
        {nullptr, "198.51.100.7", "127.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedHost);
        if (c.host != nullptr) {
            setenv("ORVALEN_SERVER_HOST", c.host, 1);
        } else {
            unsetenv("ORVALEN_SERVER_HOST");
        }
        resolver.answer = c.resolved;
        TestMainWnd& w = Open();
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_FALSE(toolkit::QuitMessagePending());
        ASSERT_NE(w.Client(), nullptr);
        EXPECT_EQ(w.Client()->host(), c.expectedHost);
        EXPECT_EQ(w.Client()->port(), ServerPort());
        EXPECT_EQ(w.Of(toolkit::kWindowInit).size(), 1u);
        wnd.reset();
    }
}

}  // namespace
}  // namespace orvalen::ui::test
