#include "core/timing/tick_driver.h"

#include "engine/exchange_engine.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace olvenor {

TickDriver::TickDriver(ExchangeEngine& engine, std::function<void()> runTick, QObject* parent)
    : QObject(parent), engine_(engine), runTick_(std::move(runTick)),
      ownClock_(std::make_unique<SteadyTickClock>()), clock_(*ownClock_)
{
    SetUpWakeTimer();
}

TickDriver::TickDriver(ExchangeEngine& engine, std::function<void()> runTick,
                       const TickClock& clock, QObject* parent)
    : QObject(parent), engine_(engine), runTick_(std::move(runTick)), clock_(clock)
{
    SetUpWakeTimer();
}

void TickDriver::SetUpWakeTimer()
{
    connect(&wakeTimer_, &WakeTimer::Timeout, this, &TickDriver::Wake);
}

void TickDriver::Start()
{
    if (active_)
        return;
    active_ = true;
    // Like any timer, the first tick falls one interval after the start.
    tickTime_ = clock_.NowMs();
    PlanWake();
}

void TickDriver::Stop()
{
    active_ = false;
    wakeTimer_.Stop();
    nextWake_.reset();
}

bool TickDriver::IsActive() const
{
    return active_;
}

void TickDriver::Wake()
{
    ++wakeUps_;
    const Replan replan{*this};
    CatchUp();
}

void TickDriver::CatchUp()
{
    if (!active_)
        return;
    const std::int64_t now = clock_.NowMs();
    while (tickTime_ < now) {
        // The old platform's pause blocked its thread, and missed ticks were never made up.
        if (engine_.Holding()) {
            tickTime_ = now;
            return;
        }
        const std::int64_t elapsed = now - tickTime_;
        const std::optional<std::uint32_t> work = engine_.TicksUntilWork();
        CountIdle(work ? std::min<std::int64_t>(elapsed, std::int64_t{*work} - 1) : elapsed);
        if (tickTime_ == now)
            return;
        // Counted before it runs, so that a tick whose error escapes is never run twice.
        ++tickTime_;
        ++accounted_;
        runTick_();
    }
}

void TickDriver::RunNextTickIfDue()
{
    // Only the tick of the millisecond under way: one already run early waits for its boundary.
    if (!active_ || tickTime_ != clock_.NowMs() || engine_.TicksUntilWork() != 1u)
        return;
    ++tickTime_;
    ++accounted_;
    runTick_();
}

void TickDriver::CountIdle(std::int64_t ticks)
{
    constexpr std::int64_t kChunk = std::numeric_limits<std::uint32_t>::max();
    for (std::int64_t left = ticks; left > 0; left -= kChunk)
        engine_.SkipIdleTicks(static_cast<std::uint32_t>(std::min(left, kChunk)));
    tickTime_ += ticks;
    accounted_ += ticks;
}

void TickDriver::PlanWake()
{
    const std::optional<std::uint32_t> work =
        active_ ? engine_.TicksUntilWork() : std::optional<std::uint32_t>();
    if (!work) {
        wakeTimer_.Stop();
        nextWake_.reset();
        return;
    }
    nextWake_ = tickTime_ + *work;
    // On the tick's own millisecond boundary; a wake-up already due comes at once, from the
    // event loop, never by waiting here.
    wakeTimer_.StartIn(*nextWake_ * 1'000'000 - clock_.NowNs());
}

} // namespace olvenor
