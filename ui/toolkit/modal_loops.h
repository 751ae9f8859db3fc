#pragma once

namespace orvalen::toolkit {

// The thread-wide quit of the modal runs (WM_QUIT). Once posted it ends every running modal
// run, and a modal run started later returns at once, until ClearQuitMessage(): the quit stays
// posted, as a quit message taken by an inner loop is posted again for the outer ones.
// UI thread only; other threads post WM_QUIT to a window instead.
void PostQuitMessage(int exitCode);
bool QuitMessagePending();
int QuitExitCode();
void ClearQuitMessage();

}  // namespace orvalen::toolkit

class QEventLoop;

namespace orvalen::toolkit::detail {

// The modal runs in progress, innermost last (used by SkinWindow::ShowModal).
void EnterModalLoop(QEventLoop* loop);
void LeaveModalLoop(QEventLoop* loop);

}  // namespace orvalen::toolkit::detail
