#pragma once

#include "core/timing/wake_timer.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace olvenor {

class ExchangeEngine;

// A monotonic clock in whole milliseconds; tests drive one by hand. NowNs places a wake-up on
// its millisecond boundary.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::int64_t NowMs() const = 0;
    virtual std::int64_t NowNs() const { return NowMs() * 1'000'000; }
};

// The system's monotonic clock, counted from the object's creation.
class SteadyTickClock : public TickClock {
public:
    SteadyTickClock() { elapsed_.start(); }
    std::int64_t NowMs() const override { return NowNs() / 1'000'000; }
    std::int64_t NowNs() const override { return elapsed_.nsecsElapsed(); }

private:
    QElapsedTimer elapsed_;
};

// The engine's 1 ms tick without the idle wake-ups. The engine still gets one tick per
// millisecond of the clock, but the driver sleeps until the tick on which something can happen (a
// command, a reply, a time-out, the data poll falling due) and on waking runs every tick that has
// elapsed: those that can only count are counted in one step, the others are run in full. An
// outside event (bytes, a time-out, a command, the poll box, the port, the end of the pause) is
// passed through OutsideEvent, so that the ticks before it are run first and the next wake-up is
// planned from what it changed. The result is what a perfect 1 ms timer gives, frame for frame.
//
// When an event leaves work for the next tick (a reply complete, a command, a time-out), that tick
// runs at once instead of on its millisecond boundary: the reply is on screen up to a millisecond
// sooner and the driver needs no wake-up for it. The tick after it still waits for its own
// boundary, so no millisecond holds two ticks and no tick runs more than 1 ms early.
//
// While the engine holds the exchange after a good data reply, no tick is served or counted:
// those ticks are dropped, and the next one falls 1 ms after the pause has ended.
//
// Start, Stop and IsActive mean what they mean for any timer (starting a running driver changes
// nothing, nor does stopping a stopped one). Full ticks go to runTick.
class TickDriver : public QObject {
    Q_OBJECT
public:
    // runTick runs one full engine tick and deals with its errors itself (the window runs it
    // under its error guard). An error that still escapes leaves the driver consistent: the
    // tick is counted once and the next wake-up is planned before the error passes on.
    TickDriver(ExchangeEngine& engine, std::function<void()> runTick, QObject* parent = nullptr);
    TickDriver(ExchangeEngine& engine, std::function<void()> runTick, const TickClock& clock,
               QObject* parent = nullptr);

    void Start();
    void Stop();
    bool IsActive() const;

    // Runs the ticks due by now, then the event, then the next tick if the event left it work,
    // then plans the next wake-up (also when the event throws). A tick error that escapes
    // runTick ends the call there.
    template <class Event> void OutsideEvent(Event&& event)
    {
        const Replan replan{*this};
        CatchUp();
        event();
        RunNextTickIfDue();
    }

    // What the wake-up timer calls: the ticks due by now, then the next wake-up.
    void Wake();

    // Ticks run through the engine since the driver was made (counted or run in full); the
    // dropped ticks of the pause are not among them. Idle ticks are accounted when the driver
    // next wakes or sees an event: OutsideEvent([] {}) brings the count up to now.
    std::int64_t TicksAccounted() const { return accounted_; }
    // Wake-ups of the driver's own timer so far (outside events not included).
    std::int64_t WakeUps() const { return wakeUps_; }
    // The clock's millisecond of the tick last accounted or dropped (one ahead of the clock
    // after a tick run at once for an event); while a full tick runs, that tick's.
    std::int64_t TickTime() const { return tickTime_; }
    // When the next wake-up is planned on the clock, if one is.
    std::optional<std::int64_t> NextWake() const { return nextWake_; }

private:
    struct Replan {
        TickDriver& driver;
        ~Replan() { driver.PlanWake(); }
    };

    void SetUpWakeTimer();
    void CatchUp();
    void RunNextTickIfDue();
    void CountIdle(std::int64_t ticks);
    void PlanWake();

    ExchangeEngine& engine_;
    std::function<void()> runTick_;
    std::unique_ptr<SteadyTickClock> ownClock_;
    const TickClock& clock_;
    WakeTimer wakeTimer_;
    bool active_ = false;
    std::int64_t tickTime_ = 0;
    std::int64_t accounted_ = 0;
    std::int64_t wakeUps_ = 0;
    std::optional<std::int64_t> nextWake_;
};

} // namespace olvenor
