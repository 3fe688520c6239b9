/*
 * Passes on the timeouts of one QTimer as Tick signals between Start and Stop.
 */
#include "bench/plain_timer_tick.h"

namespace bench {

PlainTimerTick::PlainTimerTick(QObject* parent) : QObject(parent)
{
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PlainTimerTick::Tick);
}

void PlainTimerTick::Start()
{
    // QTimer::start() on a running timer would begin its interval anew.
    if (!timer_.isActive())
        timer_.start();
}

void PlainTimerTick::Stop()
{
    timer_.stop();
}

bool PlainTimerTick::IsActive() const
{
    return timer_.isActive();
}

} // namespace bench
