// The poll cycle driven through the line session alone, no window: what the line costs apart
// from the window's displays. The CPU share while polling olvenor-sim (as row 2a, without the
// window), and from a data reply's write to the session's report of it (as row 4 ends at the
// label's paint).

#include "bench/bare_line_latency.h"
#include "bench/figure_report.h"
#include "bench/pty_detector.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "core/session/request_inputs.h"
#include "protocol/bcd_value.h"
#include "testing/simulator_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <variant>

using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

// Fixed answers to what the session asks of its inputs, in place of the window's edit fields. The
// session is given a pointer to this object, and main declares it before both sessions, so it
// outlives them.
struct Fields : olvenor::RequestInputs {
    std::string AddressText() const override { return "1"; }
    std::string ValueText(olvenor::ValueField) const override { return "0"; }
    std::string DecimalSeparator() const override { return ","; }
};

olvenor::PortMap MapOf(const QString& device)
{
    olvenor::PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

// Nothing else here runs an event loop, so the session's queued and timed work advances only
// during these calls. The precise timer type matters because Qt's default coarse timers may be 5 %
// off, which is 75 ms in 1500 ms.
void RunFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process clock adds up the CPU time of all threads in this process. The simulator runs as a
// program of its own, so its work is not counted.
double CpuSeconds()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

// The session polling, started as the window starts it: "Com", the box ticked, the button.
bool StartPolling(olvenor::LineSession& session, const Fields& fields)
{
    session.SetInputs(&fields);
    // Each step runs only if the one before it succeeded. The port is looked at again after the
    // press, so true means that it is open with polling on.
    return session.OpenPort() && session.SetPolling(true) && session.ConnectPressed() &&
           session.Port().PortOpen();
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The lower bound is applied while the number is still signed: -5 gives 2, not a huge size_t.
    // Text that is no number reads as 0 and also gives 2.
    const std::size_t polls = argc > 1 ? std::size_t(std::max(2, std::atoi(argv[1]))) : 120;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const Fields fields;

    // CPU while polling the simulator, after 1.5 s to settle.
    double cpuShare = 0;
    {
        olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
        if (!sim.Start({}, olvenor::testing::SimulatorProcess::LineLog::Discarded)) {
            std::fprintf(stderr, "session poll: %s\n", qPrintable(sim.Failure()));
            return 1;
        }
        // Declared after the simulator, so it is destroyed first, while the terminal it uses is
        // still served. The block ends both before latencies are measured.
        olvenor::LineSession session(MapOf(sim.Port()));
        if (!StartPolling(session, fields)) {
            std::fprintf(stderr, "session poll: the port did not open\n");
            return 1;
        }
        RunFor(1500);
        const auto wallStart = Clock::now();
        const double cpuStart = CpuSeconds();
        RunFor(seconds * 1000);
        // Divided by the time that really passed, as the loop may end later than asked. For
        // example, 0.03 s of CPU over 10 s is 0.3 %.
        cpuShare = (CpuSeconds() - cpuStart) /
                   std::chrono::duration<double>(Clock::now() - wallStart).count() * 100.0;
    }

    // Reply to report: every data reply carries a new number; its report is stamped as it comes.
    std::vector<double> latencies;
    std::size_t unreported = 0;
    {
        PtyDetector detector;
        if (detector.Path().isEmpty()) {
            std::fprintf(stderr, "session poll: no pseudo-terminal\n");
            return 1;
        }
        olvenor::LineSession session(MapOf(detector.Path()));
        // Keyed by the number a reply carried, which is how a report is matched to the detector's
        // record of the same reply.
        std::map<int, Clock::time_point> reported;
        // Connected before polling starts, so that the first report is caught too.
        QObject::connect(&session, &olvenor::LineSession::ExchangeEnded, &session,
                         [&reported](const olvenor::ExchangeReport& report) {
                             // Taken before anything else, so that checking and decoding the
                             // report do not add to the latency.
                             const auto now = Clock::now();
                             if (report.command != olvenor::Command::DataPoll || !report.reply)
                                 return;
                             const auto* data =
                                 std::get_if<olvenor::ConcentrationReading>(&*report.reply);
                             if (!data)
                                 return;
                             // Rounded, not cut off: a float of 41.99999 must give 42 to match the
                             // number sent.
                             const int value =
                                 int(std::lround(olvenor::BcdToFloat(data->concentration)));
                             // emplace keeps the first stamp if a number is reported again.
                             reported.emplace(value, now);
                         });
        if (!StartPolling(session, fields)) {
            std::fprintf(stderr, "session poll: the port did not open\n");
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        // Bounds the wait if polls go unanswered: 120 polls allow 190000 ms.
        const qint64 limitMs = qint64(polls) * 1500 + 10000;
        while (detector.DataReplies() < polls + 1 && clock.elapsed() < limitMs)
            RunFor(100);
        // One more turn of the loop, so that the report of the latest reply can still arrive.
        RunFor(100);
        for (const PtyDetector::Exchange& e : detector.Exchanges()) {
            if (e.kind != PtyDetector::Kind::Data)
                continue;
            // A stamp earlier than the sending cannot belong to this reply, so it counts as
            // unreported and gives no negative latency.
            const auto at = reported.find(e.value);
            if (at == reported.end() || at->second < e.replySent)
                ++unreported;
            else
                latencies.push_back(Ms(at->second - e.replySent));
        }
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "session poll: no data reply was reported\n");
        return 1;
    }
    if (unreported > 1) // the last reply may come after the run
        std::printf("session poll: %zu data replies were not reported\n", unreported);
    // Measured once the session and detector above are gone, so that they do not compete with it.
    const std::vector<double> bareLine = BareLineLatencies(1000);

    Print({"2s", "CPU, polling olvenor-sim through the session alone (no window)",
           Text("%.3f %% of a core", cpuShare), "the window polling, row 2a (same build)",
           "under 0.5 %", Verdict(cpuShare < 0.5),
           Text("CLOCK_PROCESS_CPUTIME_ID over %d s after 1.5 s to settle; a LineSession on the "
                "simulator's pseudo-terminal, polling, no QApplication",
                seconds)});
    // Both limits must hold: a median of 0.4 ms with a p99 of 3.2 ms does not pass.
    Print({"4s", "Reply to report through the session alone (no window)",
           Text("median %.3f ms, p99 %.3f ms, n=%zu", Median(latencies), Percentile(latencies, 99),
                latencies.size()),
           Text("the line alone, write to readable: median %.3f ms, p99 %.3f ms, n=%zu",
                Median(bareLine), Percentile(bareLine, 99), bareLine.size()),
           "median under 1.0 ms, p99 under 3 ms",
           Verdict(Median(latencies) < 1.0 && Percentile(latencies, 99) < 3.0),
           "steady_clock from just before the detector's one write of a whole data reply to the "
           "session's ExchangeEnded for it (as row 4, which ends at the label's paint)"});
    return 0;
}
