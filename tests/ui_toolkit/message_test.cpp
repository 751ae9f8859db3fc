// Window messages from any thread, the modal run, closing, and calls carried to the UI thread.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/modal_loops.h"

namespace orvalen::toolkit::test {
namespace {

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
        QApplication::processEvents();
    }
    void TearDown() override { ClearQuitMessage(); }
    RecordingWindow w;
};

TEST_F(MessageTest, MessagesFromFourThreadsAreHandledOnTheUiThreadInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(w.PostMessage(WM_USER + 100 + t, t, i));
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.messages.size() == kThreads * kPerThread; }, 30000));
    std::map<std::intptr_t, std::intptr_t> next;
    for (const Message& m : w.messages) {
        EXPECT_TRUE(m.onUiThread);
        EXPECT_EQ(m.msg, WM_USER + 100 + m.wParam);
        EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
        next[m.wParam] = m.lParam + 1;
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(MessageTest, ShowModalEndsOnWmQuitPostedFromAnotherThread) {
    std::thread poster([handle = w.Handle()] { handle.PostMessage(WM_QUIT, 5, 0); });
    poster.join();
    EXPECT_EQ(w.ShowModal(), 0);
    EXPECT_TRUE(QuitMessagePending());
    EXPECT_EQ(QuitExitCode(), 5);
    EXPECT_TRUE(w.IsWindow());  // a quit ends the run, it does not destroy the window
    // The quit stays posted: a later modal run returns at once.
    EXPECT_EQ(w.ShowModal(), 0);
}

TEST_F(MessageTest, QuitEndsNestedModalRunsToo) {
    RecordingWindow inner;
    ASSERT_TRUE(inner.CreateMain());
    bool innerEnded = false;
    w.RunOnUiThread([&] {
        inner.RunOnUiThread([&] { inner.PostMessage(WM_QUIT, 0, 0); });
        inner.ShowModal();
        innerEnded = true;
    });
    w.ShowModal();
    EXPECT_TRUE(innerEnded);
    EXPECT_TRUE(w.IsWindow());
}

TEST_F(MessageTest, CloseButtonPostsCloseCodeOneAndTheDefaultClosesTheWindow) {
    w.RunOnUiThread([&] { w.FindControl<QPushButton>("closebtn")->click(); });
    EXPECT_EQ(w.ShowModal(), 1);
    EXPECT_EQ(w.closeCodes, std::vector<std::intptr_t>{1});
    EXPECT_FALSE(w.IsWindow());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QuitMessagePending());
    // The window is gone: posts fail and a new modal run ends at once.
    EXPECT_FALSE(w.PostMessage(WM_USER + 1));
    EXPECT_FALSE(w.Handle().IsWindow());
    EXPECT_EQ(w.ShowModal(), 1);
}

TEST_F(MessageTest, AConsumedCloseKeepsTheModalRunGoing) {
    w.keepOnClose = true;
    w.PostMessage(WM_CLOSE, 1226, 0);
    w.RunOnUiThread([&] {
        // Hiding (as a close to the tray does) must not end the run.
        w.hide();
        w.PostMessage(WM_USER + 7, 0, 0);
        w.PostMessage(WM_QUIT, 0, 0);
    });
    w.ShowModal();
    EXPECT_EQ(w.closeCodes, std::vector<std::intptr_t>{1226});
    ASSERT_EQ(w.messages.size(), 1u);  // the run went on after the close and the hide
    EXPECT_TRUE(w.IsWindow());
}

TEST_F(MessageTest, WindowManagerCloseBecomesWmCloseWithCodeZero) {
    w.RunOnUiThread([&] { w.close(); });
    EXPECT_EQ(w.ShowModal(), 0);
    EXPECT_EQ(w.closeCodes, std::vector<std::intptr_t>{0});
    EXPECT_FALSE(w.IsWindow());
}

TEST_F(MessageTest, MessagesQueuedBehindTheCloseAreDropped) {
    w.PostMessage(WM_CLOSE, 1, 0);
    w.PostMessage(WM_USER + 1, 0, 0);
    QApplication::processEvents();
    EXPECT_FALSE(w.IsWindow());
    EXPECT_TRUE(w.messages.empty());
}

TEST_F(MessageTest, AWorkerReadsTheSelectedRowsTagThroughTheUiThread) {
    QObject* list = w.FindControl("ListOfServers");
    for (int tag : {40, 41, 42, 43}) {
        ListAddRow(list, tag, {{2, QString::number(tag)}});
    }
    ListSelectRow(list, 2);
    std::future<int> tag = std::async(std::launch::async, [&] { return w.ListSelectedTag(list); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tag.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    EXPECT_EQ(tag.get(), 42);
    // On the UI thread the same read runs at once.
    EXPECT_EQ(w.ListSelectedTag(list), 42);
    EXPECT_EQ(w.RunOnUiThreadAndWait([] { return 7; }), std::optional<int>(7));
}

TEST_F(MessageTest, WritesFromAWorkerLandOnTheUiThreadInOrder) {
    QObject* label = w.FindControl("LabOfMainNotify");
    QObject* loading = w.FindControl("LayOutOfLoading");
    QObject* disconnect = w.FindControl("BtnOfDisconnect");
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            w.SetControlText(label, QString::number(i));
            w.SetControlBkImage(loading, QStringLiteral("img\\load%1.png").arg(i % 12));
        }
        w.SetControlEnabled(disconnect, false);
    });
    worker.join();
    EXPECT_EQ(Text(label), QString());  // nothing touched the control from the worker
    QApplication::processEvents();
    EXPECT_EQ(Text(label), QStringLiteral("49"));
    EXPECT_FALSE(IsEnabled(disconnect));
}

TEST_F(MessageTest, AWaitingWorkerIsReleasedWhenTheWindowGoesAway) {
    QObject* list = w.FindControl("ListOfServers");
    std::atomic<bool> calling{false};
    std::optional<int> result = 1;
    std::thread worker([&] {
        calling = true;
        result = w.RunOnUiThreadAndWait([list] { return ListRowCount(list); });
    });
    while (!calling) {
        std::this_thread::yield();
    }
    // The UI thread does not pump events here: whether the call got queued before the window
    // went (then it is dropped) or comes after (then it is refused), it never runs, and the
    // worker must not wait for ever.
    const WindowHandle handle = w.Handle();
    w.DestroyWindow();
    worker.join();
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(handle.PostMessage(WM_USER + 1));
    EXPECT_FALSE(handle.RunOnUiThread([] {}));
    EXPECT_FALSE(w.RunOnUiThreadAndWait([] {}));
}

TEST(MessageLifetimeTest, CallsQueuedForADeletedWindowNeverRun) {
    ClearQuitMessage();
    auto* window = new RecordingWindow;
    ASSERT_TRUE(window->CreateMain());
    const WindowHandle handle = window->Handle();
    bool ran = false;
    std::thread worker([&] { EXPECT_TRUE(handle.RunOnUiThread([&] { ran = true; })); });
    worker.join();
    delete window;
    QApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handle.IsWindow());
}

}  // namespace
}  // namespace orvalen::toolkit::test
