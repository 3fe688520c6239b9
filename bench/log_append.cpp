// The operator log: the cost of appending one line to the real window's log, and of the repaint
// it causes, as the log grows to a million lines; and the memory each line takes.
//
// The window is shown (offscreen), so the log is laid out at its designed width and painted. The
// log is filled with the lines the engine writes; around 10^3, 10^5 and 10^6 lines, single
// appends are timed one by one.

#include "app/operator_log/operator_log.h"
#include "app/window/main_window.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "core/port/port_map.h"
#include "record/record_time.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

const std::array<QString, 6> kLines{
    QStringLiteral("Запрос данных - ок"),       QStringLiteral("Запрос данных - ок"),
    QStringLiteral("Запрос данных - ок"),       QStringLiteral("Запрос данных - ок."),
    QStringLiteral("Запрос конт. суммы - ок "), QStringLiteral("Установка ПОРОГ1 - ок")};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread: what the work costs, without the time other processes had the core.
double ThreadCpuMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
}

// Heap in use, the blocks malloc maps on their own included.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Sample {
    std::vector<double> appendMs;         // CPU: AppendLog alone
    std::vector<double> appendAndPaintMs; // CPU: AppendLog and the events it leaves (the repaint)
    std::vector<double> wallMs;           // wall time of the latter
};

class LogFiller {
public:
    explicit LogFiller(olvenor::OperatorLog& log) : log_(log) {}
    std::size_t Lines() const { return lines_; }

    // Appends untimed up to the given count, as the engine would, letting the window catch up
    // every thousand lines.
    void FillTo(std::size_t count)
    {
        while (lines_ < count) {
            Append();
            if (lines_ % 1000 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    Sample Time(std::size_t appends)
    {
        Sample sample;
        for (std::size_t i = 0; i < appends; ++i) {
            const auto start = Clock::now();
            const double cpuStart = ThreadCpuMs();
            Append();
            const double cpuAppended = ThreadCpuMs();
            QCoreApplication::processEvents();
            const double cpuPainted = ThreadCpuMs();
            sample.wallMs.push_back(Ms(Clock::now() - start));
            sample.appendMs.push_back(cpuAppended - cpuStart);
            sample.appendAndPaintMs.push_back(cpuPainted - cpuStart);
        }
        return sample;
    }

private:
    void Append()
    {
        log_.AppendLog(kLines[lines_ % kLines.size()]);
        ++lines_;
    }

    olvenor::OperatorLog& log_;
    std::size_t lines_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    const std::size_t largest =
        argc > 1 ? std::size_t(std::max(10000, std::atoi(argv[1]))) : 1000000;
    constexpr std::size_t kTimed = 1000;

    olvenor::MainWindow window{olvenor::PortMap()};
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && clock.elapsed() < 5000)
        RunEventLoopFor(5);
    auto* log = window.findChild<olvenor::OperatorLog*>(QStringLiteral("OperatorLog"));
    if (!log) {
        std::fprintf(stderr, "log: no operator log\n");
        return 1;
    }

    LogFiller filler(*log);
    std::vector<std::pair<std::size_t, Sample>> samples;
    std::size_t heapAtFirst = 0;
    std::size_t rssAtFirst = 0;
    const auto fillStart = Clock::now();
    for (const std::size_t around : {std::size_t(1000), largest / 10, largest}) {
        filler.FillTo(around - kTimed / 2);
        samples.emplace_back(around, filler.Time(kTimed));
        if (samples.size() == 1) {
            heapAtFirst = HeapInUse();
            rssAtFirst = ResidentBytes();
        }
    }
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
    const double added = double(filler.Lines()) - 1000.0 - kTimed / 2.0;
    const double heapPerLine = (double(HeapInUse()) - double(heapAtFirst)) / added;
    const double rssPerLine = (double(ResidentBytes()) - double(rssAtFirst)) / added;

    std::string measured;
    std::string appendOnly;
    std::string wall;
    for (const auto& [around, sample] : samples) {
        measured +=
            Text("%s%zu lines: median %.3f ms, p99 %.3f ms", measured.empty() ? "" : "; ", around,
                 Median(sample.appendAndPaintMs), Percentile(sample.appendAndPaintMs, 99));
        appendOnly += Text(" %zu lines: median %.3f ms, p99 %.3f ms;", around,
                           Median(sample.appendMs), Percentile(sample.appendMs, 99));
        wall += Text(" %zu lines: median %.3f ms, p99 %.3f ms;", around, Median(sample.wallMs),
                     Percentile(sample.wallMs, 99));
    }
    std::printf("log, CPU time of the append call alone:%s\n", appendOnly.c_str());
    std::printf("log, wall time of append and repaint (other processes' turns included):%s\n",
                wall.c_str());
    std::printf("log: %zu lines in %.1f s\n", filler.Lines(), fillSeconds);

    const Sample& first = samples.front().second;
    const Sample& last = samples.back().second;
    const double lastP99 = Percentile(last.appendAndPaintMs, 99);
    // Flat: the median at the largest size no more than 1.5 times that at 10^3 lines.
    const bool flat = Median(last.appendAndPaintMs) <= 1.5 * Median(first.appendAndPaintMs);
    Print(
        {"5", "Log append (operator log)", measured,
         Text("flatness against 10^3 lines: x%.2f at %zu",
              Median(last.appendAndPaintMs) / Median(first.appendAndPaintMs), samples.back().first),
         "flat cost (median at the largest size within 1.5 times that at 10^3); p99 under 1 ms "
         "at 10^6 lines",
         Verdict(flat && lastP99 < 1.0),
         Text("CPU time of the GUI thread (CLOCK_THREAD_CPUTIME_ID) for one AppendLog and the "
              "event processing after it (its repaint), %zu single appends centred on each "
              "size; window shown offscreen; every line of the log written by AppendLog",
              kTimed)});
    const double rssGrowthMb = rssPerLine * added / 1e6;
    Print({"5m", "Log memory per line",
           Text("%.1f B heap, %.1f B resident; resident growth %.1f MB", heapPerLine, rssPerLine,
                rssGrowthMb),
           "-", "at most 100 B per line; resident growth from 10^3 to 10^6 lines under 100 MB",
           Verdict(heapPerLine <= 100.0 && rssPerLine <= 100.0 && rssGrowthMb < 100.0),
           Text("growth of heap in use (mallinfo2, mapped blocks included) and of resident "
                "memory (/proc/self/statm) from 10^3 to %zu lines, divided by the lines added",
                filler.Lines())});
    return 0;
}
