// The window on a line that floods it: the real window, with its service record on disk and the
// Сервис windows open (traffic, calibration records, trend), polls a pseudo-terminal whose other
// end sends bytes without a pause at a set rate, directly and through a serial server (ser2net
// bridging the pseudo-terminal over TCP). Measured: the growth of the process's resident memory,
// the window's worst response to an event a thread posts every few milliseconds, the polls that
// went out and the journal lines written while it lasted, and what the traffic says about the
// flood (its rows, and the bytes they say were received: listed, and counted). The reference,
// measured in the same run, is the same window on the same line while the line is quiet.
//
// Usage: bench_line_flood [SECONDS] [MEGABYTES_PER_SECOND]

#include "app/service_record/service_record.h"
#include "app/traffic/traffic_model.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "record/record_time.h"
#include "testing/pseudo_terminal.h"
#include "testing/serial_server_process.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using olvenor::testing::PseudoTerminal;

constexpr std::chrono::milliseconds kPostEvery{5};
constexpr int kSettleMs = 3000;

enum class Path { PseudoTerminal, SerialServer };

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

qint64 LinesUnder(const QString& folder)
{
    qint64 lines = 0;
    QDirIterator files(folder, {QStringLiteral("*.tsv")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            lines += file.readAll().count('\n');
    }
    return lines;
}

qint64 BytesUnder(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        bytes += QFileInfo(files.next()).size();
    return bytes;
}

// The other end of the line: sends bytes at the rate given (none at 0) and counts the requests
// the window sends meanwhile.
class LineEnd {
public:
    LineEnd(int fd, double bytesPerSecond) : fd_(fd), rate_(bytesPerSecond)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~LineEnd() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    qint64 Sent() const { return sent_; }
    qint64 Requests() const { return requests_; }
    double Seconds() const { return seconds_; }

private:
    void Run()
    {
        std::vector<char> chunk(64 * 1024);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7 + i / 251); // no silence, no pattern a frame would make
        std::vector<char> in(4096);
        const Clock::time_point start = Clock::now();
        while (!stop_) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const qint64 due = qint64(elapsed * rate_) - sent_;
            pollfd ready{fd_, short(POLLIN | (due > 0 ? POLLOUT : 0)), 0};
            ::poll(&ready, 1, 1);
            if (ready.revents & POLLIN) {
                const ssize_t n = ::read(fd_, in.data(), in.size());
                for (ssize_t i = 0; i + 1 < n; ++i) {
                    if (in[std::size_t(i)] == 0x01 && in[std::size_t(i) + 1] == 0x03)
                        ++requests_;
                }
            }
            if (due > 0 && (ready.revents & POLLOUT)) {
                const ssize_t n =
                    ::write(fd_, chunk.data(), std::size_t(std::min<qint64>(due, 4096)));
                if (n > 0)
                    sent_ += n;
            }
        }
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    }

    int fd_;
    double rate_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<qint64> requests_{0};
    std::atomic<double> seconds_{0};
    std::thread thread_;
};

struct Run {
    std::vector<double> responseMs;
    long residentGrowthKb = 0;
    qint64 sent = 0;
    double seconds = 0;
    qint64 requests = 0;
    qint64 journalLines = 0;
    qint64 trafficFileGrowth = 0;
    int rows = 0;
    qint64 told = 0;  // bytes received as the traffic tells them: listed, and counted
    QString floodRow; // the traffic's last row about a flood, if any
    QString failure;
};

Run Measure(Path path, int seconds, double bytesPerSecond)
{
    Run run;
    PseudoTerminal line;
    olvenor::testing::SerialServerProcess server;
    QString device = line.Path();
    if (path == Path::SerialServer) {
        if (!server.Start(line.Path())) {
            run.failure = server.Failure();
            return run;
        }
        device = server.Address();
    }
    QTemporaryDir data;
    ToolSession session(device, TickSource::Driver, data.path());
    for (int waited = 0; !session.Window().Session().Port().PortOpen() && waited < 5000;
         waited += 20)
        RunEventLoopFor(20);
    if (!session.Window().Session().Port().PortOpen()) {
        run.failure = QStringLiteral("the port %1 did not open").arg(device);
        return run;
    }
    olvenor::MainWindow& window = session.Window();
    window.Record().ShowTraffic();
    window.Record().ShowCalibrations();
    if (auto* trend = window.findChild<QAction*>(QStringLiteral("TrendAction")))
        trend->trigger();
    session.StartEngine(true);
    RunEventLoopFor(kSettleMs);

    // What an earlier run freed is handed back, so that this run's growth is its own.
    malloc_trim(0);
    const long residentBefore = ResidentKilobytes();
    const qint64 journalBefore = LinesUnder(data.filePath(QStringLiteral("journal")));
    const qint64 trafficBefore = BytesUnder(data.filePath(QStringLiteral("traffic")));
    std::atomic<long> residentPeak{residentBefore};
    const auto responses = std::make_shared<std::vector<double>>();
    std::atomic<bool> stop{false};
    LineEnd end(line.MasterDescriptor(), bytesPerSecond);
    std::thread poster([&] {
        while (!stop) {
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(
                &window,
                [responses, posted] {
                    responses->push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                },
                Qt::QueuedConnection);
            residentPeak = std::max<long>(residentPeak, ResidentKilobytes());
            std::this_thread::sleep_for(kPostEvery);
        }
    });
    RunEventLoopFor(seconds * 1000);
    end.Stop();
    stop = true;
    poster.join();
    RunEventLoopFor(2500); // the last events and frames in
    residentPeak = std::max<long>(residentPeak, ResidentKilobytes());

    run.responseMs = *responses;
    run.residentGrowthKb = residentPeak - residentBefore;
    run.sent = end.Sent();
    run.seconds = end.Seconds();
    run.requests = end.Requests();
    run.journalLines = LinesUnder(data.filePath(QStringLiteral("journal"))) - journalBefore;
    run.trafficFileGrowth = BytesUnder(data.filePath(QStringLiteral("traffic"))) - trafficBefore;
    olvenor::TrafficModel& traffic = window.Record().Traffic();
    traffic.Flush();
    run.rows = traffic.rowCount();
    static const QRegularExpression counted(QStringLiteral("^поток: ещё (\\d+) байт"));
    for (int row = 0; row < traffic.rowCount(); ++row) {
        const olvenor::TrafficFrame& frame = traffic.Frame(row);
        if (frame.direction != olvenor::FrameDirection::Received)
            continue;
        run.told += frame.bytes.size();
        if (const QRegularExpressionMatch match = counted.match(frame.meaning); match.hasMatch()) {
            run.told += match.captured(1).toLongLong();
            run.floodRow = frame.meaning;
        }
    }
    return run;
}

std::string Summary(const Run& r)
{
    return Text("memory +%.1f MB, worst response %.1f ms (p99 %.1f ms, %zu events), %lld polls "
                "sent, %lld journal lines, traffic files +%.1f MB, %d rows listed, %.1f MB "
                "received as the traffic tells",
                double(r.residentGrowthKb) / 1024.0, Percentile(r.responseMs, 100),
                Percentile(r.responseMs, 99), r.responseMs.size(),
                static_cast<long long>(r.requests), static_cast<long long>(r.journalLines),
                double(r.trafficFileGrowth) / 1e6, r.rows, double(r.told) / 1024 / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 12.0;
    const double rate = megabytes * 1024 * 1024;

    int status = 0;
    for (const Path path : {Path::PseudoTerminal, Path::SerialServer}) {
        const bool server = path == Path::SerialServer;
        const Run quiet = Measure(path, seconds, 0);
        const Run flood = Measure(path, seconds, rate);
        if (!quiet.failure.isEmpty() || !flood.failure.isEmpty()) {
            std::fprintf(stderr, "%s%s\n", qPrintable(quiet.failure), qPrintable(flood.failure));
            status = 1;
            continue;
        }
        const double achieved = double(flood.sent) / std::max(flood.seconds, 1e-9) / 1024 / 1024;
        const bool met = flood.residentGrowthKb < 50 * 1024 &&
                         Percentile(flood.responseMs, 100) < 150 && achieved >= 10 &&
                         flood.requests > 0 && flood.journalLines > 0 && !flood.floodRow.isEmpty();
        Print({server ? "13b" : "13a",
               server ? "flood through a serial server (ser2net)" : "flood on a pseudo-terminal",
               Text("%.1f MB/s for %.0f s (%.0f MB): ", achieved, flood.seconds,
                    double(flood.sent) / 1024 / 1024) +
                   Summary(flood) + "; the traffic says: " +
                   (flood.floodRow.isEmpty() ? std::string("nothing of a flood")
                                             : flood.floodRow.toStdString()),
               "the same line quiet: " + Summary(quiet),
               "at 10 MB/s or more: memory +50 MB at most, worst response under 150 ms, polls "
               "and journal going on, the flood told with its byte count",
               Verdict(met),
               Text("the window with its service record in a temporary folder and the traffic, "
                    "calibration and trend windows open polls %s; after %d s the other end of "
                    "the pseudo-terminal writes %.0f MB/s without a pause for %d s; resident "
                    "memory (peak minus before), a thread's event posted every %lld ms, the "
                    "requests the other end reads and the journal's lines are recorded",
                    server ? "ser2net bridging a pseudo-terminal over TCP" : "a pseudo-terminal",
                    kSettleMs / 1000, megabytes, seconds,
                    static_cast<long long>(kPostEvery.count()))});
    }
    return status;
}
