/*
 * Arms one kernel timer descriptor and turns its readability into the Timeout signal through the
 * event loop. StartIn sets the descriptor, the notifier calls Expired, and Expired reads the
 * expiration count before it emits. When the descriptor could not be made or set, the QTimer takes
 * over and emits Timeout directly.
 */
#include "core/timing/wake_timer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <climits>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace olvenor {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

} // namespace

WakeTimer::WakeTimer(QObject* parent) : QObject(parent)
{
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &WakeTimer::Timeout);
#ifdef __linux__
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &WakeTimer::Expired);
    }
#endif
}

WakeTimer::~WakeTimer()
{
    // The notifier goes before the descriptor it watches is closed, so the event loop does not
    // poll a closed or reused number.
    notifier_.reset();
#ifdef __linux__
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void WakeTimer::StartIn(std::int64_t nanoseconds)
{
#ifdef __linux__
    if (fd_ >= 0) {
        // A zero value would disarm the timer: the earliest wake-up is one nanosecond away.
        const std::int64_t wait = std::max<std::int64_t>(nanoseconds, 1);
        itimerspec due{};
        due.it_value.tv_sec = static_cast<time_t>(wait / kNsPerSecond);
        due.it_value.tv_nsec = static_cast<long>(wait % kNsPerSecond);
        if (::timerfd_settime(fd_, 0, &due, nullptr) == 0)
            return;
    }
#endif
    // Rounded up, so that the fallback is not asked for too little: 1,200,000 ns gives 2 ms,
    // 1,000,000 gives 1, and zero or less gives 0.
    const std::int64_t ms = (std::max<std::int64_t>(nanoseconds, 0) + kNsPerMs - 1) / kNsPerMs;
    fallback_.start(static_cast<int>(std::min<std::int64_t>(ms, INT_MAX)));
}

void WakeTimer::Stop()
{
    fallback_.stop();
#ifdef __linux__
    if (fd_ >= 0) {
        const itimerspec disarm{};
        ::timerfd_settime(fd_, 0, &disarm, nullptr);
    }
#endif
}

void WakeTimer::Expired()
{
#ifdef __linux__
    std::uint64_t expirations = 0;
    // Nothing to read means the wake-up was stopped or moved after it fired: not a wake-up.
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
        return;
#endif
    emit Timeout();
}

} // namespace olvenor
