#include "ui/toolkit/message_gate.h"

#include <QCoreApplication>
#include <QObject>

#include "ui/toolkit/event_handoff.h"

namespace orvalen::toolkit {

MessageEvent::MessageEvent(unsigned m, std::intptr_t w, std::intptr_t l)
    : QEvent(EventType()), msg(m), wParam(w), lParam(l) {}

// An event Qt discards undelivered (its window gone) is deleted on the UI thread too.
MessageEvent::~MessageEvent() {
    EventArrived(this);
}

QEvent::Type MessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CallEvent::CallEvent(std::function<void()> run, std::function<void()> dropped)
    : QEvent(EventType()), run_(std::move(run)), dropped_(std::move(dropped)) {}

CallEvent::~CallEvent() {
    EventArrived(this);
    if (!done_ && dropped_) {
        dropped_();
    }
}

QEvent::Type CallEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CallEvent::Run() {
    done_ = true;
    if (run_) {
        run_();
    }
}

MessageGate::MessageGate(QObject* target) : target_(target) {}

bool MessageGate::Post(QEvent* event) {
    {
        // Posting under the lock keeps the window from being torn down between the check and
        // the post; the window closes the gate before it goes.
        std::lock_guard<std::mutex> lock(mutex_);
        if (target_ != nullptr) {
            EventPosted(event);
            QCoreApplication::postEvent(target_, event);
            return true;
        }
    }
    delete event;
    return false;
}

void MessageGate::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
}

bool MessageGate::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_ != nullptr;
}

bool WindowHandle::PostMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) const {
    return gate_ && gate_->Post(new MessageEvent(msg, wParam, lParam));
}

bool WindowHandle::RunOnUiThread(std::function<void()> fn) const {
    return gate_ && gate_->Post(new CallEvent(std::move(fn), nullptr));
}

}  // namespace orvalen::toolkit
