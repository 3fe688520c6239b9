// Bus scan: addresses 1 to 128 at 9600 8N1 with three detectors on the line, the simulator
// pacing its replies at line speed, with the reply time-out computed from the line settings
// beside the window's fixed 1000 ms; and the time from "Остановить" to the dialog taking input
// again.
//
// Usage: bench_bus_scan [SCANS] [ADDRESSES_AT_1000_MS] [STOPS]

#include "core/session/bus_scan.h"
#include "app/dialogs/bus_scan_dialog.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/transactions.h"
#include "record/record_time.h"
#include "testing/simulator_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace {

using namespace bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using olvenor::testing::SimulatorProcess;

const QStringList kBus{"--bus", "3,17,64", "--pace", "--baud", "9600"};
constexpr int kLast = 128;

struct ScanTime {
    double seconds = 0;
    int found = 0;
    std::map<int, double> perAddress; // seconds each address took
    QString failure;
};

// One scan of 1..last on a fresh port, timed from Start to Finished.
ScanTime Scan(const QString& device, int last, std::chrono::milliseconds timeout)
{
    olvenor::PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    olvenor::ComPort port(map);
    ScanTime time;
    try {
        port.OpenPort();
    } catch (const std::exception& failure) {
        time.failure = QString::fromUtf8(failure.what());
        return time;
    }
    olvenor::PortTransactions transactions(port);
    olvenor::BusScan scan(transactions);
    std::optional<olvenor::ScanEnd> end;
    std::optional<Clock::time_point> asked;
    int askedAddress = 0;
    const auto addressDone = [&] {
        if (asked)
            time.perAddress[askedAddress] =
                std::chrono::duration<double>(Clock::now() - *asked).count();
    };
    QObject::connect(&scan, &olvenor::BusScan::Asking, [&](int address) {
        addressDone();
        asked = Clock::now();
        askedAddress = address;
    });
    QObject::connect(&scan, &olvenor::BusScan::Found, [&](const olvenor::ScanFinding& finding) {
        if (finding.checksum.kind != olvenor::ScanAnswer::Kind::NotAsked)
            ++time.found;
    });
    QObject::connect(&scan, &olvenor::BusScan::Finished,
                     [&](olvenor::ScanEnd how, const QString& why) {
                         addressDone();
                         end = how;
                         time.failure = why;
                     });
    const auto start = Clock::now();
    scan.Start(1, last, timeout);
    while (!end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    time.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return time;
}

struct StopTime {
    std::vector<double> milliseconds;
    QString failure;
};

// "Начать поиск", a while, then "Остановить": from the click until the click has returned and
// the dialog takes a new start; and until the event loop has nothing more of the scan to do.
StopTime Stops(const QString& device, int stops)
{
    StopTime time;
    ToolSession session(device, TickSource::Driver);
    if (!session.Failure().isEmpty()) {
        time.failure = session.Failure();
        return time;
    }
    session.StartEngine(true);
    for (int i = 0; i < stops; ++i) {
        session.Window().BusScanChosen();
        auto* dialog = session.Window().findChild<olvenor::BusScanDialog*>();
        auto* start = dialog->findChild<QPushButton*>(QStringLiteral("StartButton"));
        auto* stop = dialog->findChild<QPushButton*>(QStringLiteral("StopButton"));
        start->click();
        // Past the wait for the engine's exchange and into the scan, at a varying point.
        RunEventLoopFor(1500 + 37 * i);
        if (!stop->isEnabled()) {
            time.failure = QStringLiteral("the scan was not running when stopped");
            return time;
        }
        const auto clicked = Clock::now();
        stop->click();
        QCoreApplication::processEvents();
        const bool ready = start->isEnabled() && !stop->isEnabled();
        time.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
        if (!ready) {
            time.failure = QStringLiteral("the dialog was not ready after the stop");
            return time;
        }
        delete dialog; // no deferred deletion outside a running event loop
        RunEventLoopFor(50);
    }
    return time;
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 3;
    const int slowAddresses = argc > 2 ? std::atoi(argv[2]) : 6;
    const int stops = argc > 3 ? std::atoi(argv[3]) : 10;

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start(kBus, SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "bus scan: olvenor-sim did not start\n");
        return 1;
    }
    const olvenor::PortSettings settings; // 9600 8N1, as the port starts
    const std::chrono::milliseconds timeout =
        olvenor::ScanReplyTimeout(settings, olvenor::kLeastTurnaroundMargin, 8, 9);

    std::vector<double> seconds;
    for (int i = 0; i < scans; ++i) {
        const ScanTime time = Scan(sim.Port(), kLast, timeout);
        if (!time.failure.isEmpty() || time.found != 3) {
            std::fprintf(stderr, "bus scan: %d found, %s\n", time.found, qPrintable(time.failure));
            return 1;
        }
        seconds.push_back(time.seconds);
    }

    // The fixed time-out over the first addresses (detector 3 among them), the rest estimated:
    // every empty address costs what the measured empty ones did, each detector what 3 did.
    const ScanTime slow = Scan(sim.Port(), slowAddresses, 1000ms);
    if (!slow.failure.isEmpty() || !slow.perAddress.count(3)) {
        std::fprintf(stderr, "bus scan at 1000 ms: %s\n", qPrintable(slow.failure));
        return 1;
    }
    std::vector<double> empty;
    for (const auto& [address, time] : slow.perAddress)
        if (address != 3)
            empty.push_back(time);
    const double estimate = (kLast - 3) * Mean(empty) + 3 * slow.perAddress.at(3);

    const StopTime stopped = Stops(sim.Port(), stops);
    if (!stopped.failure.isEmpty()) {
        std::fprintf(stderr, "bus scan stop: %s\n", qPrintable(stopped.failure));
        return 1;
    }

    Print({"9a", "Bus scan, 128 addresses, 3 detectors, 9600 8N1",
           Text("median %.2f s of %d (reply time-out %lld ms)", Median(seconds), scans,
                static_cast<long long>(timeout.count())),
           Text("1000 ms time-out: %.0f s, estimated from addresses 1..%d measured (%.2f s)",
                estimate, slowAddresses, slow.seconds),
           "under 10 s", Verdict(Median(seconds) < 10.0),
           "BusScan over a pseudo-terminal to olvenor-sim --bus 3,17,64 --pace --baud 9600, "
           "from Start to Finished; data, status and checksum of each detector"});
    Print({"9b", "Bus scan, \"Остановить\" to control returned",
           Text("median %.2f ms, worst %.2f ms (%d stops)", Median(stopped.milliseconds),
                Percentile(stopped.milliseconds, 100), stops),
           "-", "under 100 ms", Verdict(Percentile(stopped.milliseconds, 100) < 100.0),
           "the real window polling, the scan dialog stopped 1.5 s into a scan: from the click "
           "until it has returned, the events it posted are handled and the dialog takes a new "
           "start"});
    return 0;
}
