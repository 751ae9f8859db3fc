/*
 * Turns termination signals into callbacks on the Qt event loop. The signals are blocked first, so
 * they stay pending and can be read from a signalfd, which a socket notifier watches.
 */
#include "platform/qt/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace orvalen::platform {

namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CallOnTerminationSignals(std::function<void()> onTermination) {
    const sigset_t set = TerminationSignals();
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        // Without a way to hear them, they end the program as they always did.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [fd, onTermination = std::move(onTermination)] {
                         signalfd_siginfo info{};
                         // Reads until nothing is pending; the non-blocking descriptor then fails
                         // the read and ends the loop instead of stalling the UI thread. A pending
                         // SIGTERM and SIGINT give two calls, but repeats of one signal merge
                         // while pending.
                         while (read(fd, &info, sizeof info) == sizeof info) {
                             onTermination();
                         }
                     });
}

}  // namespace orvalen::platform
