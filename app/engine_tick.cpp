/*
 * Passes each timeout of a repeating 1 ms timer on as the Tick signal, started and stopped from
 * outside.
 */
#include "app/engine_tick.h"

namespace olvenor {

TimerTick::TimerTick(QObject* parent) : EngineTick(parent)
{
    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &EngineTick::Tick);
}

void TimerTick::Start()
{
    // QTimer::start() on a running timer restarts its interval, so repeated calls would put off
    // the next tick.
    if (!timer_.isActive())
        timer_.start();
}

void TimerTick::Stop()
{
    timer_.stop();
}

bool TimerTick::IsActive() const
{
    return timer_.isActive();
}

} // namespace olvenor
