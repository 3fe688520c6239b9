#include "core/program/stop_signals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace olvenor {

#if defined(Q_OS_UNIX)

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Made once and kept: a handler may still be writing to it while a watch ends.
int g_signalPipe[2] = {-1, -1};

void WakeOnSignal(int signal)
{
    // Every signal number fits in a byte. The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void HandleStopSignals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

StopSignalWatch::StopSignalWatch(std::function<void(int signal)> stop)
{
    if (g_signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [stop = std::move(stop)] {
                         unsigned char byte = 0;
                         if (::read(g_signalPipe[0], &byte, 1) == 1)
                             stop(byte);
                     });
    HandleStopSignals(WakeOnSignal);
}

StopSignalWatch::~StopSignalWatch()
{
    if (!notifier_)
        return;
    HandleStopSignals(SIG_DFL);
    // A signal that came before the handlers were put back is not carried over to the next watch.
    unsigned char byte = 0;
    while (::recv(g_signalPipe[0], &byte, 1, MSG_DONTWAIT) == 1) {
    }
}

#else

StopSignalWatch::StopSignalWatch(std::function<void(int)>) {}
StopSignalWatch::~StopSignalWatch() = default;

#endif

} // namespace olvenor
