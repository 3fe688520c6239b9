// Idle cost: CPU time per second of wall time of the real window while its engine runs, polling
// olvenor-sim and with polling off, with the window's tick driver and with a plain 1 ms QTimer
// in its place; the floor: the window shown with its port open and the engine not started; and
// polling with the service record kept, with the traffic window closed and open, and with the
// traffic and trend windows both open while the reading drifts, and that again with the traffic
// list already full, as after hours of polling.
//
// The simulator is a separate process (its CPU time is not counted) whose log is thrown away;
// nothing else of this program runs while the time is measured.

#include "app/service_record/service_record.h"
#include "app/traffic/traffic_model.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "protocol/crc.h"
#include "record/record_time.h"
#include "testing/simulator_process.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace {

using namespace bench;

// What the window does besides its engine while measured.
enum class Record {
    None,             // no service record kept (the designed window alone)
    Kept,             // journal, traffic files and calibration records kept, no other window
    KeptTrafficShown, // journal, traffic files and calibration records kept, "Обмен по линии" open
    KeptBothShown, // as above, and "Тренд концентрации" open too, the reading drifting
    KeptBothShownFull, // as above, the traffic list full before the measurement begins
};

// As many frames as the traffic list keeps, a data exchange after another, 0.8 s apart, ending
// now: what hours of polling leave in it.
void FillTrafficList(olvenor::TrafficModel& model)
{
    const QDateTime now = QDateTime::currentDateTime();
    const auto framed = [](std::vector<std::uint8_t> bytes) {
        olvenor::AppendCrc(bytes);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    };
    const QByteArray request = framed({1, 3, 0, 0, 0, 2});
    const QByteArray reply = framed({1, 3, 4, 0, 0, 5, 0});
    for (qsizetype n = 0; n < olvenor::TrafficModel::kCapacity; ++n) {
        olvenor::TrafficFrame frame;
        frame.time = now.addMSecs(-400 * (olvenor::TrafficModel::kCapacity - n));
        frame.gapMicroseconds = n == 0 ? -1 : 4000;
        frame.direction = n % 2 ? olvenor::FrameDirection::Received : olvenor::FrameDirection::Sent;
        frame.bytes = n % 2 ? reply : request;
        frame.check = olvenor::FrameCheck::Good;
        frame.meaning = n % 2 ? QStringLiteral("концентрация %1").arg(n % 1000)
                              : QStringLiteral("запрос данных");
        frame.command = QStringLiteral("запрос данных");
        model.Add(std::move(frame));
    }
    model.Flush();
}

// Per cent of one core; nullopt (with a message) when the session could not be set up.
std::optional<double> Measure(TickSource source, std::optional<bool> polling, int seconds,
                              Record record = Record::None)
{
    olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QStringList simArguments{QStringLiteral("--concentration"), QStringLiteral("5")};
    // Every reading moves the plot.
    if (record == Record::KeptBothShown || record == Record::KeptBothShownFull)
        simArguments << QStringLiteral("--drift") << QStringLiteral("0,2");
    if (!sim.Start(simArguments, olvenor::testing::SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "idle cost: olvenor-sim did not start\n");
        return std::nullopt;
    }
    QTemporaryDir data;
    ToolSession session(sim.Port(), source, record == Record::None ? QString() : data.path());
    if (!session.Failure().isEmpty()) {
        std::fprintf(stderr, "idle cost: %s\n", qPrintable(session.Failure()));
        return std::nullopt;
    }
    if (record == Record::KeptBothShownFull)
        FillTrafficList(session.Window().Record().Traffic());
    if (record == Record::KeptTrafficShown || record == Record::KeptBothShown ||
        record == Record::KeptBothShownFull)
        session.Window().Record().ShowTraffic();
    if (polling)
        session.StartEngine(*polling);
    if (record == Record::KeptBothShown || record == Record::KeptBothShownFull) {
        auto* trend = session.Window().findChild<QAction*>(QStringLiteral("TrendAction"));
        if (!trend) {
            std::fprintf(stderr, "idle cost: no TrendAction\n");
            return std::nullopt;
        }
        trend->trigger();
        if (!session.Window().Trend()) {
            std::fprintf(stderr, "idle cost: the trend window did not open\n");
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
    // A case named as a second argument is measured alone, for profiling it.
    if (argc > 2) {
        const std::map<std::string, Record> cases{{"2a", Record::None},
                                                  {"kept", Record::Kept},
                                                  {"2d", Record::KeptTrafficShown},
                                                  {"2e", Record::KeptBothShown},
                                                  {"2f", Record::KeptBothShownFull}};
        const std::string only = argv[2];
        const auto chosen = cases.find(only);
        if (chosen == cases.end()) {
            std::fprintf(stderr, "usage: bench_idle_cost [seconds [2a|kept|2d|2e|2f]]\n");
            return 2;
        }
        const Record record = chosen->second;
        const std::optional<double> share = Measure(TickSource::Driver, true, seconds, record);
        if (!share)
            return 1;
        std::printf("%s: %.3f %% of a core over %d s\n", only.c_str(), *share, seconds);
        return 0;
    }
    const std::string method =
        Text("CLOCK_PROCESS_CPUTIME_ID of this process (all threads) over %d s of wall time, "
             "after 1.5 s to settle; real window in-process, olvenor-sim as its own process",
             seconds);

    const std::optional<double> drivingPoll = Measure(TickSource::Driver, true, seconds);
    const std::optional<double> plainPoll = Measure(TickSource::PlainTimer, true, seconds);
    const std::optional<double> drivingQuiet = Measure(TickSource::Driver, false, seconds);
    const std::optional<double> plainQuiet = Measure(TickSource::PlainTimer, false, seconds);
    const std::optional<double> stopped = Measure(TickSource::Driver, std::nullopt, seconds);
    const std::optional<double> kept = Measure(TickSource::Driver, true, seconds, Record::Kept);
    const std::optional<double> recorded =
        Measure(TickSource::Driver, true, seconds, Record::KeptTrafficShown);
    const std::optional<double> everything =
        Measure(TickSource::Driver, true, seconds, Record::KeptBothShown);
    const std::optional<double> longRun =
        Measure(TickSource::Driver, true, seconds, Record::KeptBothShownFull);
    if (!drivingPoll || !plainPoll || !drivingQuiet || !plainQuiet || !stopped || !kept ||
        !recorded || !everything || !longRun)
        return 1;

    Print({"2a", "Idle cost, polling olvenor-sim", Text("%.3f %% of a core", *drivingPoll),
           Text("plain 1 ms QTimer: %.3f %%", *plainPoll), "under 0.5 % of a core",
           Verdict(*drivingPoll < 0.5), method});
    Print({"2b", "Idle cost, engine running, polling off", Text("%.3f %% of a core", *drivingQuiet),
           Text("plain 1 ms QTimer: %.3f %%", *plainQuiet), "under 0.5 % of a core",
           Verdict(*drivingQuiet < 0.5), method});
    Print({"2c", "Idle cost, port open, engine not started", Text("%.3f %% of a core", *stopped),
           "-", "-", "-", "the floor of the two above: the window and its open port alone"});
    Print({"2d", "Idle cost, polling, service record kept, traffic window open",
           Text("%.3f %% of a core", *recorded),
           Text("2a, without them: %.3f %%; record kept, window closed: %.3f %%", *drivingPoll,
                *kept),
           "under 0.5 % of a core", Verdict(*recorded < 0.5),
           method + "; journal, traffic files and calibration records in a fresh folder on the "
                    "machine's disk, \"Обмен по линии\" shown (offscreen) and following"});
    Print({"2e", "CPU, polling, service record kept, traffic and trend windows open",
           Text("%.3f %% of a core", *everything),
           Text("2a, without them: %.3f %%; record kept, windows closed: %.3f %%", *drivingPoll,
                *kept),
           "under 0.5 % of a core", Verdict(*everything < 0.5),
           method + "; the record kept as for 2d, \"Обмен по линии\" and \"Тренд концентрации\" "
                    "shown (offscreen), both following (the trend the last 5 minutes), olvenor-sim "
                    "drifting 0.2 a second so that every reading moves the plot"});
    Print({"2f", "CPU, as 2e, the traffic list full", Text("%.3f %% of a core", *longRun),
           Text("2e, the list filling from empty: %.3f %%", *everything), "under 0.5 % of a core",
           Verdict(*longRun < 0.5),
           method + Text("; as 2e, with the traffic list holding the %lld frames it keeps before "
                         "the window opens (about five hours of polling), the oldest let go "
                         "a hundredth at a time as it grows",
                         static_cast<long long>(olvenor::TrafficModel::kCapacity))});
    return 0;
}
