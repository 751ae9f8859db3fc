// BeginClassFuncThread: tasks on threads of their own, their records, and the window's end.

#include <sys/syscall.h>
#include <unistd.h>

#include <QTest>

#include "tests/support/window_fixture.h"

namespace orvalen::ui::test {
namespace {

// Gives a member of the test window the type BeginClassFuncThread takes, so each call below can
// name its task as &TestMainWnd::RecordTask.
TaskFunction Task(int (TestMainWnd::*function)(const char*)) {
    return static_cast<TaskFunction>(function);
}

TEST_F(MainWndTest, TaskRunsOnItsOwnThreadWithItsLabel) {
    struct Case {
        const char* label;
        std::string traced;
        std::string seen;
    };
    // A null label is still accepted, but shows up differently on each side: the start line prints
    // "(null)", while the task records "(none)".
    const Case cases[] = {
        {"[thread]BtnOfLogOut:Logout", "[thread]BtnOfLogOut:Logout", "[thread]BtnOfLogOut:Logout"},
        {nullptr, "(null)", "(none)"},
    };
    TestMainWnd& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traced);
        TaskProbe probe;
        w.probe = &probe;
        // The capture spans the call alone, so the start line has to be printed before
        // BeginClassFuncThread returns, whatever the new thread is doing by then.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(w.BeginClassFuncThread(c.label, Task(&TestMainWnd::RecordTask)));
        const std::string out = testing::internal::GetCapturedStdout();
        // Waiting for the run alone is not enough: the probe dies with this pass of the loop, so
        // the task's record must be gone too before the next pass begins.
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.runs == 1 && w.RunningTasks() == 0; }));

        EXPECT_EQ(probe.label, c.seen);
        EXPECT_NE(probe.threadId, static_cast<int>(::syscall(SYS_gettid)));
        EXPECT_EQ(out, c.traced + " _beginthread OK! ThreadID: " + std::to_string(probe.threadId) +
                           " \n");
    }
}

TEST_F(MainWndTest, ClosingWindowWakesAndAwaitsItsTasks) {
    TaskProbe probe;
    TestMainWnd& w = Open();
    w.probe = &probe;
    ASSERT_TRUE(w.BeginClassFuncThread("[thread]test:SleepyTask", Task(&TestMainWnd::SleepyTask)));
    ASSERT_TRUE(w.BeginClassFuncThread("[thread]test:SleepyTask", Task(&TestMainWnd::SleepyTask)));
    // Both tasks must be running before the window goes, otherwise the end would have no sleep to
    // interrupt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.runs == 2; }));
    EXPECT_EQ(w.RunningTasks(), 2u);

    // Both sleep for hours; the window's end cuts the sleep short and returns only after them.
    wnd.reset();
    // From here w refers to a destroyed window; the probe lives on the test's stack and can still
    // be read.
    EXPECT_TRUE(probe.finished);
    EXPECT_TRUE(probe.sleepInterrupted);
}

TEST_F(MainWndTest, NoTaskStartsOnceTheWindowIsClosing) {
    TaskProbe probe;
    TestMainWnd& w = Open();
    w.probe = &probe;
    w.StopTasksForTest();
    EXPECT_FALSE(w.BeginClassFuncThread("[thread]test:RecordTask", Task(&TestMainWnd::RecordTask)));
    Pump();
    EXPECT_EQ(probe.runs, 0);
}

}  // namespace
}  // namespace orvalen::ui::test
