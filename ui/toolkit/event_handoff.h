#pragma once

// A posted event goes from the posting thread to the UI thread through Qt's queue, under Qt's
// own lock, in a library that is not built with ThreadSanitizer. These calls state that
// hand-off to ThreadSanitizer, so that it goes on checking what our code does on either side of
// it instead of reporting the event itself. They do nothing in other builds.

#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#define ORVALEN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVALEN_TSAN_BUILD 1
#endif
#endif

#ifdef ORVALEN_TSAN_BUILD
#include <sanitizer/tsan_interface.h>
#endif

namespace orvalen::toolkit {

// The event is complete and about to be posted.
inline void EventPosted(const QEvent* event) {
#ifdef ORVALEN_TSAN_BUILD
    __tsan_release(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

// The UI thread is about to look at an event (delivered, filtered or discarded).
inline void EventArrived(const QEvent* event) {
#ifdef ORVALEN_TSAN_BUILD
    __tsan_acquire(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

}  // namespace orvalen::toolkit
