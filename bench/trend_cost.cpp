// CPU time per second of wall time of the real window polling olvenor-sim with the trend window
// open (following the last 5 minutes, as it opens), against the same window with the trend
// window never opened; each measured twice, in turn.
//
// The simulator drifts, so every reading moves the plot; it is a separate process (its CPU time
// is not counted) whose log is thrown away.

#include "app/window/main_window.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "record/record_time.h"
#include "testing/simulator_process.h"

#include <QAction>
#include <QApplication>
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace bench;

// Per cent of one core; nullopt (with a message) when the session could not be set up.
std::optional<double> Measure(bool trendOpen, int seconds)
{
    olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start({QStringLiteral("--concentration"), QStringLiteral("20"),
                    QStringLiteral("--drift"), QStringLiteral("0,2")},
                   olvenor::testing::SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "trend cost: olvenor-sim did not start\n");
        return std::nullopt;
    }
    ToolSession session(sim.Port(), TickSource::Driver);
    if (!session.Failure().isEmpty()) {
        std::fprintf(stderr, "trend cost: %s\n", qPrintable(session.Failure()));
        return std::nullopt;
    }
    session.StartEngine(true);
    if (trendOpen) {
        auto* open = session.Window().findChild<QAction*>(QStringLiteral("TrendAction"));
        if (!open) {
            std::fprintf(stderr, "trend cost: no TrendAction\n");
            return std::nullopt;
        }
        open->trigger();
        if (!session.Window().Trend()) {
            std::fprintf(stderr, "trend cost: the trend window did not open\n");
            return std::nullopt;
        }
    }
    return CpuShareOver(seconds);
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    double open = 0;
    double closed = 0;
    for (int round = 0; round < 2; ++round) {
        const std::optional<double> without = Measure(false, seconds);
        const std::optional<double> with = Measure(true, seconds);
        if (!without || !with)
            return 1;
        closed += *without / 2;
        open += *with / 2;
    }
    Print({"2t", "CPU, polling olvenor-sim with the trend window open",
           Text("%.3f %% of a core", open), Text("trend window never opened: %.3f %%", closed),
           "under 0.5 % of a core", Verdict(open < 0.5),
           Text("CLOCK_PROCESS_CPUTIME_ID of this process (all threads) over %d s of wall time, "
                "after 1.5 s to settle, mean of two runs of each in turn; real window in-process, "
                "the trend window shown offscreen following the last 5 minutes; olvenor-sim "
                "(drift 0.2 a second) as its own process",
                seconds)});
    return 0;
}
