/*
 * Turns stop signals into a flag and a readable pipe. The handler sets the flag and writes a byte;
 * nothing here reads it back, so the read end stays readable and later waits also return at once.
 * Flag and write end are globals because a signal handler receives no object.
 */
#include "sim/stop_signal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace olvenor::sim {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;
int gWakeFd = -1;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStopSignal(int)
{
    // The write may change errno while the interrupted code is about to check it.
    const int savedErrno = errno;
    gStopRequested = 1;
    const char byte = 1;
    // The pipe is non-blocking, so a full one cannot stall the handler; a lost byte does no harm,
    // as earlier ones keep the pipe readable.
    [[maybe_unused]] const auto written = ::write(gWakeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignal::StopSignal()
{
    if (::pipe(pipe_) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    for (int fd : pipe_) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // Set before the handlers are installed, since they write to it.
    gWakeFd = pipe_[1];

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns so the stop is seen
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignal::~StopSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
    gWakeFd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

bool StopSignal::requested() const
{
    return gStopRequested != 0;
}

int StopSignal::fd() const
{
    return pipe_[0];
}

bool StopSignal::sleepUntil(std::chrono::steady_clock::time_point deadline) const
{
    using namespace std::chrono;
    // The stop is checked first, so it gives false even when the deadline has passed.
    while (!requested()) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return true;
        // Rounded up to whole milliseconds: 1500 µs waits 2 ms. Rounding down would spin with zero
        // timeouts during the last millisecond.
        pollfd wake{pipe_[0], POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>((left + 999) / 1000));
    }
    return false;
}

} // namespace olvenor::sim
