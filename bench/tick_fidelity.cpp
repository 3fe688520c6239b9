// Tick fidelity: how many ticks per second of real time the engine is given, by the window's
// tick driver and, in the same run, by a plain 1 ms precise QTimer in its place.
//
// The engine runs with "Постоянный опрос" ticked against a detector that never answers, so every
// poll ends in a time-out and no hold after a good reply drops ticks: every millisecond is owed
// one tick.

#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "record/record_time.h"
#include "testing/simulator_process.h"

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace bench;

struct Rate {
    double ticksPerSecond = 0;
    double wakeUpsPerSecond = 0;
    QString failure;
};

Rate Measure(TickSource source, int seconds)
{
    olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start({QStringLiteral("--silent")},
                   olvenor::testing::SimulatorProcess::LineLog::Discarded))
        return {0, 0, QStringLiteral("olvenor-sim did not start")};
    ToolSession session(sim.Port(), source);
    if (!session.Failure().isEmpty())
        return {0, 0, session.Failure()};
    session.StartEngine(true);
    RunEventLoopFor(500);

    const auto start = std::chrono::steady_clock::now();
    const std::int64_t ticks0 = session.Ticks();
    const std::int64_t wakes0 = session.WakeUps();
    RunEventLoopFor(seconds * 1000);
    const std::int64_t ticks1 = session.Ticks();
    const std::int64_t wakes1 = session.WakeUps();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {double(ticks1 - ticks0) / elapsed, double(wakes1 - wakes0) / elapsed, QString()};
}

std::string RateText(const Rate& rate)
{
    return Text("%.1f ticks/s (%+.2f %%)", rate.ticksPerSecond,
                (rate.ticksPerSecond / 1000.0 - 1.0) * 100.0);
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const Rate driver = Measure(TickSource::Driver, seconds);
    const Rate plain = Measure(TickSource::PlainTimer, seconds);
    for (const Rate* rate : {&driver, &plain}) {
        if (!rate->failure.isEmpty()) {
            std::fprintf(stderr, "tick fidelity: %s\n", qPrintable(rate->failure));
            return 1;
        }
    }

    const bool met = std::abs(driver.ticksPerSecond / 1000.0 - 1.0) <= 0.005;
    Print({"1", "Tick fidelity", RateText(driver), "plain 1 ms QTimer: " + RateText(plain),
           "1000 ticks/s within 0.5 %", Verdict(met),
           Text("ticks the engine was given over %d s of steady_clock time, real window polling "
                "olvenor-sim --silent (no replies, so no hold drops ticks); driver: ticks "
                "accounted, plain timer: timeouts delivered",
                seconds)});
    Print({"1w", "tick driver wake-ups", Text("%.1f /s", driver.wakeUpsPerSecond),
           Text("plain 1 ms QTimer: %.1f /s", plain.wakeUpsPerSecond), "-", "-",
           "firings of the tick source's own timer in the same runs"});
    return 0;
}
