/*
 * Keeps one quit flag, its exit code and the running modal loops in a shared state without a lock;
 * posting a quit records it, then ends the registered loops.
 */
#include "ui/toolkit/modal_loops.h"

#include <QEventLoop>
#include <algorithm>
#include <vector>

namespace orvalen::toolkit {

namespace {

struct QuitState {
    bool pending = false;
    int exitCode = 0;
    std::vector<QEventLoop*> loops;
};

QuitState& State() {
    static QuitState state;
    return state;
}

}  // namespace

void PostQuitMessage(int exitCode) {
    QuitState& s = State();
    s.pending = true;
    s.exitCode = exitCode;
    for (QEventLoop* loop : s.loops) {
        // exit() only tells the loop to return, so the list does not change during this walk.
        loop->exit(exitCode);
    }
}

bool QuitMessagePending() {
    return State().pending;
}

int QuitExitCode() {
    return State().exitCode;
}

void ClearQuitMessage() {
    State().pending = false;
    State().exitCode = 0;
}

namespace detail {

void EnterModalLoop(QEventLoop* loop) {
    State().loops.push_back(loop);
}

void LeaveModalLoop(QEventLoop* loop) {
    auto& loops = State().loops;
    loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
}

}  // namespace detail

}  // namespace orvalen::toolkit
