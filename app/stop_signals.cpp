/*
 * Carries a signal into the event loop through a socket pair: the handler writes a byte, and a
 * notifier on the other end reads it and calls stop.
 */
#include "app/stop_signals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace olvenor {

#if defined(Q_OS_UNIX)

namespace {

int g_signalPipe[2] = {-1, -1};

// A handler may use only async-signal-safe calls; write is one, while most Qt calls are not.
void WakeOnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void OnStopSignal(std::function<void()> stop)
{
    // If no pair can be made, no handler is installed and the signals keep their present effect.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
        char byte = 0;
        // The byte must be taken out, or the notifier would fire again.
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = WakeOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

#else

void OnStopSignal(std::function<void()>) {}

#endif

} // namespace olvenor
