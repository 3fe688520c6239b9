#pragma once

// The real window in this process, as an operator sets it up: COM1 stands for the given device,
// "Com" is answered with OK, then the engine is started. What drives the engine's ticks can be
// chosen: the window's own tick driver or, as the reference, a plain 1 ms precise QTimer calling
// the window's tick handler (the window's tick driver then never starts).

#include "app/window/main_window.h"
#include "bench/plain_timer_tick.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace bench {

enum class TickSource { Driver, PlainTimer };

const char* Name(TickSource source);

class ToolSession {
public:
    // dataFolder: where the window keeps its service record; empty keeps none.
    ToolSession(const QString& device, TickSource source, const QString& dataFolder = {});
    ~ToolSession();
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // Empty once the window is shown with its port open; else what went wrong.
    const QString& Failure() const { return failure_; }

    // "Постоянный опрос" as given, then "Установить связь" (or the plain timer started and the
    // engine's part of it).
    void StartEngine(bool polling);

    olvenor::MainWindow& Window() { return *window_; }

    // Ticks the engine has been given so far: the plain timer's firings, or the ticks the driver
    // has accounted once it has caught up with the clock.
    std::int64_t Ticks();
    // Wake-ups of the tick source's own timer so far.
    std::int64_t WakeUps() const;

private:
    TickSource source_;
    QString failure_;
    std::unique_ptr<olvenor::MainWindow> window_;
    std::unique_ptr<PlainTimerTick> plain_;
    std::int64_t plainTicks_ = 0;
};

// Runs the event loop for the given time.
void RunEventLoopFor(int milliseconds);

// This process's CPU time (all threads) over the given seconds of wall time with the event loop
// running, after 1.5 s to settle, in per cent of one core.
double CpuShareOver(int seconds);

} // namespace bench
