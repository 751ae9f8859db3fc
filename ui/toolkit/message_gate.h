#pragma once

#include <QEvent>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace orvalen::toolkit {

// A window message as a posted Qt event.
class MessageEvent : public QEvent {
  public:
    MessageEvent(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
    ~MessageEvent() override;
    static QEvent::Type EventType();

    unsigned msg;
    std::intptr_t wParam;
    std::intptr_t lParam;
};

// A call carried over to the UI thread. Exactly one of `run` (delivered) or `dropped` (the event
// was discarded: window gone) happens, so that a waiting thread is always woken.
class CallEvent : public QEvent {
  public:
    CallEvent(std::function<void()> run, std::function<void()> dropped);
    ~CallEvent() override;
    static QEvent::Type EventType();

    void Run();

  private:
    std::function<void()> run_;
    std::function<void()> dropped_;
    bool done_ = false;
};

// Where posts to one window go. It stays valid after the window is gone (posts then fail), so a
// worker thread can hold it without caring how long the window lives.
class MessageGate {
  public:
    explicit MessageGate(QObject* target);

    // Posts the event to the window (taking it); false, and the event is discarded, once closed.
    bool Post(QEvent* event);
    // The window is going away: later posts fail.
    void Close();
    bool IsOpen() const;

  private:
    mutable std::mutex mutex_;
    QObject* target_;
};

// A copyable handle to a window for other threads: posts its messages and calls, in order.
class WindowHandle {
  public:
    WindowHandle() = default;
    explicit WindowHandle(std::shared_ptr<MessageGate> gate) : gate_(std::move(gate)) {}

    // False when the window is gone (the message is dropped).
    bool PostMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) const;
    // Runs fn on the UI thread later; false when the window is gone (fn never runs).
    bool RunOnUiThread(std::function<void()> fn) const;
    bool IsWindow() const { return gate_ && gate_->IsOpen(); }

  private:
    std::shared_ptr<MessageGate> gate_;
};

}  // namespace orvalen::toolkit
