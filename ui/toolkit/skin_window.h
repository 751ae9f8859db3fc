#pragma once

// SkinWindow: a frameless window drawn from a skin, with the toolkit's ways of working that the
// program's windows are written against:
//
//  - Create(skin) builds the skin's widgets into the window, applies its style sheet, calls the
//    virtual InitWindow() and then queues the notification "windowinit" (so it arrives after
//    InitWindow and after any message InitWindow posted, and not at all once WM_QUIT was handled).
//  - FindControl(name) looks a control up by its object name (nullptr when the skin lacks it).
//  - Controls raise notifications by name (see notification.h) through one virtual Notify(). A
//    subclass handles the rows it knows and passes everything else to SkinWindow::Notify(), the
//    default handler: "click" on "closebtn" posts WM_CLOSE with close code 1, "click" on "minbtn"
//    minimises.
//  - Window messages: PostMessage() is safe from any thread; messages are handled on the UI
//    thread in posting order (per posting thread) by the virtual HandleMessage(), whose default
//    sends WM_CLOSE to OnClose(code), WM_QUIT to PostQuitMessage() (ends the modal runs) and
//    everything else to HandleCustomMessage(). A close by the window manager arrives as WM_CLOSE
//    with code 0.
//  - Window timers by id, their intervals on the program clock (ORVALEN_TIME_SCALE).
//  - ShowModal() runs until the window is destroyed (DestroyWindow, the default of OnClose) or a
//    quit is posted. Hiding the window does not end it.
//  - Enter and Escape key presses meant for any control of the window first go to the virtual
//    ResponseDefaultKeyEvent(VK_RETURN / VK_ESCAPE). The key press is not consumed: it then goes
//    on to the control that has the focus, which may be one that ResponseDefaultKeyEvent just
//    focused (so focusing a button there makes Enter click it). Escape never closes the window.
//  - The top "captionHeight" pixels of the skin (a property of its root, default 0) drag the
//    window, except over controls that take clicks.
//  - Controls touched by other threads: RunOnUiThread / RunOnUiThreadAndWait, and the control
//    methods below, which run at once on the UI thread and are carried over from any other.
//    The free functions of controls.h are the same operations for the UI thread.
//
// Once destroyed the window handles nothing more: posts fail, queued messages and calls are
// dropped (a waiting RunOnUiThreadAndWait returns empty), and no notification is raised.

#include <QPointer>
#include <QThread>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/toolkit/controls.h"
#include "ui/toolkit/message_gate.h"
#include "ui/toolkit/notification.h"
#include "ui/toolkit/window_messages.h"

class QEventLoop;

namespace orvalen::toolkit {

class SkinWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SkinWindow(QWidget* parent = nullptr);
    ~SkinWindow() override;

    // Builds the window from a skin (e.g. SkinResourcePath("MainWnd.xml")), then InitWindow().
    // False when the skin could not be loaded; InitWindow still runs and finds no controls, so
    // the window takes its failure path.
    bool Create(const QString& skinPath);

    // ---- Controls (UI thread) ----------------------------------------------------------------
    // A control by object name: widgets, named header items (ListHeaderItem), button groups.
    QObject* FindControl(const QString& name) const;
    template <typename T>
    T* FindControl(const QString& name) const {
        return qobject_cast<T*>(FindControl(name));
    }
    QWidget* SkinRoot() const { return root_; }

    // ---- Window -----------------------------------------------------------------------------
    // Shows the window and runs until it is destroyed or a quit is posted; returns the close
    // code of the WM_CLOSE that destroyed it (0 otherwise). Returns at once while a quit is posted.
    int ShowModal();
    // Centers the window over its owner, or on its screen while the owner is hidden.
    void CenterWindow();
    // The window stops existing: hidden, timers stopped, modal run ended, later posts fail.
    void DestroyWindow();
    bool IsWindow() const { return alive_; }

    // ---- Messages (any thread) ------------------------------------------------------------
    bool PostMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0);
    // A handle for worker threads that may outlive the window.
    WindowHandle Handle() const { return WindowHandle(gate_); }

    // ---- Calls on the UI thread (any thread) ------------------------------------------------
    bool IsUiThread() const { return QThread::currentThread() == thread(); }
    // Queues fn for the UI thread, in order with the window's messages. False when the window is
    // gone. Always queued, also on the UI thread.
    bool RunOnUiThread(std::function<void()> fn);
    // Runs fn on the UI thread and waits for it: at once when already there, else carried over.
    // Returns fn's result, or nothing when the window was gone before fn could run; for a fn
    // without a result, whether it ran.
    template <typename F>
    auto RunOnUiThreadAndWait(F&& fn);

    // ---- Timers (any thread) --------------------------------------------------------------
    // Starts (or restarts) timer id; it raises "timer" with the id every ms milliseconds of the
    // program clock.
    bool SetTimer(int id, int ms);
    // Stops timer id. From another thread it returns once the timer has stopped, so that no tick
    // runs after it (a task that stops a tick before it changes what the tick reads relies on
    // that). False when the timer did not run.
    bool KillTimer(int id);
    void KillAllTimers();

    // ---- Controls from any thread ---------------------------------------------------------
    // Writes run at once on the UI thread and are queued from other threads; reads wait.
    void SelectTab(QObject* tab, int index);
    void SetControlText(QObject* control, const QString& text);
    void SetControlEnabled(QObject* control, bool enabled);
    void SetControlVisible(QObject* control, bool visible);
    void SetControlChecked(QObject* control, bool checked);
    void SetControlBkImage(QObject* control, const QString& skinImage);
    QString ControlText(QObject* control);
    bool IsControlChecked(QObject* control);
    int SelectedTab(QObject* tab);
    int ListSelectedTag(QObject* list);  // -1 when none (or the window is gone)
    int ComboSelectedIndex(QObject* combo);

  protected:
    // Called once by Create(), after the skin is built.
    virtual void InitWindow() {}
    // Every notification of every control. The base is the default handler.
    virtual void Notify(const Notification& n);
    // Every posted window message, on the UI thread.
    virtual std::intptr_t HandleMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
    // WM_CLOSE: true keeps the window (the close is consumed); false, the default, destroys it.
    virtual bool OnClose(std::intptr_t closeCode);
    // Messages the toolkit has no meaning for. The default sets handled to false.
    virtual std::intptr_t HandleCustomMessage(unsigned msg, std::intptr_t wParam,
                                              std::intptr_t lParam, bool& handled);
    // Enter (VK_RETURN) or Escape (VK_ESCAPE) is about to reach a control of the window.
    virtual std::intptr_t ResponseDefaultKeyEvent(int virtualKey);

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

  private:
    void ConnectControls();
    void ConnectControl(QObject* control);
    void Raise(const char* type, QObject* sender, const QString& senderName,
               std::intptr_t wParam = 0, std::intptr_t lParam = 0, const QString& link = QString());
    void RaiseIndexChange(QObject* control, int index);
    QString RootName() const;
    bool HandleKey(QObject* watched, QEvent* e);
    bool HandleCaptionDrag(QObject* watched, QEvent* e);
    bool PostCall(std::function<void()> run, std::function<void()> dropped);
    template <typename F>
    void OnUiThread(F&& fn);

    QWidget* root_ = nullptr;
    std::shared_ptr<MessageGate> gate_;
    bool alive_ = true;
    int captionHeight_ = 0;
    std::intptr_t closeCode_ = 0;
    QEventLoop* modalLoop_ = nullptr;
    std::map<int, int> timers_;  // window timer id -> Qt timer id
    // Manual window drag where the platform cannot move the window itself.
    bool dragging_ = false;
    bool forwardingKey_ = false;
    QPoint dragOffset_;
};

// ---- Templates --------------------------------------------------------------------------------

template <typename F>
auto SkinWindow::RunOnUiThreadAndWait(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        if (IsUiThread()) {
            if (!alive_) {
                return false;
            }
            fn();
            return true;
        }
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> result = done->get_future();
        PostCall(
            [done, f = std::forward<F>(fn)]() mutable {
                f();
                done->set_value(true);
            },
            [done] { done->set_value(false); });
        return result.get();
    } else {
        using Result = std::optional<R>;
        if (IsUiThread()) {
            return alive_ ? Result(fn()) : Result();
        }
        auto done = std::make_shared<std::promise<Result>>();
        std::future<Result> result = done->get_future();
        PostCall([done, f = std::forward<F>(fn)]() mutable { done->set_value(Result(f())); },
                 [done] { done->set_value(Result()); });
        return result.get();
    }
}

template <typename F>
void SkinWindow::OnUiThread(F&& fn) {
    if (IsUiThread()) {
        if (alive_) {
            fn();
        }
    } else {
        RunOnUiThread(std::forward<F>(fn));
    }
}

}  // namespace orvalen::toolkit
