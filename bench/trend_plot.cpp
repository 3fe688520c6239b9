// The concentration trend with a long record: a replot with a million readings in view, the cost
// of a new reading while the trend window is open, and the memory each reading takes.
//
// The window is shown (offscreen) at 900 x 560 and plots from the record as the tool's does. The
// readings are synthetic, one every 0.8 s as polling brings them: a slow wave with noise, a lost
// reading in every 500, the status following the value over a threshold.

#include "app/trend/detector_readings.h"
#include "app/trend/reading_record.h"
#include "app/trend/trend_window.h"
#include "bench/figure_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <qcustomplot.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr qint64 kStartMs = 1'765'800'000'000;
constexpr qint64 kPollMs = 800;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A record on a clock the benchmark moves, filled with synthetic polling.
class Polling {
public:
    Polling()
    {
        readings_.SetClock([this] { return now_; });
    }
    olvenor::DetectorReadings& Readings() { return readings_; }

    void Add(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            Next();
    }
    void Next()
    {
        now_ = kStartMs + qint64(n_) * kPollMs;
        if (n_ % 500 == 499) {
            record_.AddGap();
        } else {
            const double t = double(n_);
            const double value = 20 + 15 * std::sin(t / 20000.0) + 0.3 * std::sin(t * 1.7);
            record_.AddValue(value);
            record_.SetStatus(value > 30 ? olvenor::ReadingStatus::Threshold1
                                         : olvenor::ReadingStatus::Normal);
        }
        ++n_;
    }

private:
    olvenor::DetectorReadings readings_{{QStringLiteral("COM1"), 1}};
    olvenor::ReadingRecord& record_ = readings_.Current();
    qint64 now_ = kStartMs;
    std::size_t n_ = 0;
};

void ShowAndWait(QWidget& window)
{
    window.resize(900, 560);
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

struct ReplotTimes {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
};

// Replots of the whole record in view, each drawn and painted at once.
ReplotTimes TimeReplots(olvenor::TrendWindow& window, int times, bool sampling)
{
    QCustomPlot& plot = window.Plot();
    window.SetFollowing(false);
    plot.graph(0)->setAdaptiveSampling(sampling);
    bool found = false;
    plot.xAxis->setRange(plot.graph(0)->getKeyRange(found));
    plot.yAxis->setRange(0, 40);
    ReplotTimes t;
    for (int i = -3; i < times; ++i) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        plot.replot(QCustomPlot::rpImmediateRefresh);
        if (i < 0)
            continue; // warm-up
        t.cpuMs.push_back(ThreadCpuMs() - cpuStart);
        t.wallMs.push_back(Ms(Clock::now() - start));
    }
    plot.graph(0)->setAdaptiveSampling(true);
    return t;
}

struct AddTimes {
    std::vector<double> addMs;      // CPU: the reading recorded and handed to the open window
    std::vector<double> withPlotMs; // CPU: and the replot it queued, done
    std::vector<double> wallMs;     // wall time of the latter
};

AddTimes TimeAdds(Polling& polling, int count)
{
    AddTimes t;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        polling.Next();
        const double cpuAdded = ThreadCpuMs();
        QCoreApplication::processEvents();
        t.addMs.push_back(cpuAdded - cpuStart);
        t.withPlotMs.push_back(ThreadCpuMs() - cpuStart);
        t.wallMs.push_back(Ms(Clock::now() - start));
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::size_t points =
        argc > 1 ? std::size_t(std::max(10000, std::atoi(argv[1]))) : std::size_t(1'000'000);
    const int replots = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
    const int adds = argc > 3 ? std::max(50, std::atoi(argv[3])) : 2000;
    const std::size_t week = points * 3 / 2;

    // Memory: the record alone (window never shown), then the window's copy for the plot.
    Polling polling;
    const std::size_t heapEmpty = HeapInUse();
    polling.Add(points);
    const double recordPerPoint = double(HeapInUse() - heapEmpty) / double(points);

    // The reference: the same window with a thousand readings; showing it also tells the
    // window's own memory (its layer buffers), which does not grow with the readings.
    constexpr std::size_t kFew = 1000;
    Polling small;
    small.Add(kFew);
    olvenor::TrendWindow smallWindow(small.Readings(), nullptr);
    const std::size_t heapBeforeSmall = HeapInUse();
    ShowAndWait(smallWindow);
    const double smallWindowBytes = double(HeapInUse() - heapBeforeSmall);
    const ReplotTimes few = TimeReplots(smallWindow, replots, true);

    olvenor::TrendWindow window(polling.Readings(), nullptr);
    const std::size_t heapClosed = HeapInUse();
    ShowAndWait(window);
    const double plotPerPoint =
        (double(HeapInUse() - heapClosed) - smallWindowBytes) / double(points - kFew);
    smallWindow.close();

    const ReplotTimes sampled = TimeReplots(window, replots, true);
    const ReplotTimes unsampled = TimeReplots(window, std::max(5, replots / 8), false);

    // New readings into the open window, following the last 5 minutes (as it opens), then the
    // whole run.
    window.SetFollowSpanMinutes(5);
    const AddTimes follow5 = TimeAdds(polling, adds);
    window.SetFollowSpanMinutes(0);
    const AddTimes followAll = TimeAdds(polling, std::max(20, adds / 20));
    window.close();

    std::printf("trend replot, wall time with %zu readings: median %.2f ms, p99 %.2f ms; "
                "without adaptive sampling: median %.1f ms\n",
                points, Median(sampled.wallMs), Percentile(sampled.wallMs, 99),
                Median(unsampled.wallMs));
    std::printf("trend, wall time of a new reading with its replot, following 5 minutes: median "
                "%.2f ms, p99 %.2f ms; following the whole run (%zu readings): median %.2f ms, "
                "p99 %.2f ms\n",
                Median(follow5.wallMs), Percentile(follow5.wallMs, 99), points,
                Median(followAll.wallMs), Percentile(followAll.wallMs, 99));

    const double replotMedian = Median(sampled.cpuMs);
    Print({"7", "Trend replot, the whole record in view",
           Text("median %.2f ms, p99 %.2f ms (%zu readings)", replotMedian,
                Percentile(sampled.cpuMs, 99), points),
           Text("1000 readings: median %.2f ms; adaptive sampling off: median %.1f ms",
                Median(few.cpuMs), Median(unsampled.cpuMs)),
           "median under 16 ms", Verdict(replotMedian < 16.0),
           Text("CPU time of the GUI thread (CLOCK_THREAD_CPUTIME_ID) for QCustomPlot::replot "
                "(immediate refresh: drawn and painted) of the trend window at 900 x 560, "
                "offscreen, the whole record in view, %d replots after 3 warm-ups",
                int(sampled.cpuMs.size()))});
    const double addP99 = Percentile(follow5.addMs, 99);
    Print({"8", "Trend, a new reading with the window open",
           Text("p99 %.3f ms (median %.3f ms); with the replot it queues: median %.2f ms, "
                "p99 %.2f ms",
                addP99, Median(follow5.addMs), Median(follow5.withPlotMs),
                Percentile(follow5.withPlotMs, 99)),
           Text("following the whole run: with its replot median %.2f ms",
                Median(followAll.withPlotMs)),
           "p99 under 1 ms", Verdict(addP99 < 1.0),
           Text("CPU time of the GUI thread (CLOCK_THREAD_CPUTIME_ID) for recording one reading "
                "and its status into a record of %zu readings with the trend window open and "
                "following the last 5 minutes (the plot's copy appended, the view moved, a "
                "replot queued), then with the event processing that replots; %d readings in "
                "a row",
                points, adds)});
    Print({"8m", "Trend memory per reading",
           Text("%.1f B in the record; %.1f B more while the trend window is open", recordPerPoint,
                plotPerPoint),
           Text("%zu readings: %.0f MB in the record", week, recordPerPoint * double(week) / 1e6),
           "at most 32 B", Verdict(recordPerPoint <= 32.0),
           Text("growth of the heap in use (mallinfo2, mapped blocks included) over %zu readings "
                "recorded with the window closed; then on showing the window (its plot's copy, "
                "16 B of key and value a reading), less the growth on showing the same window "
                "with %zu readings (%.1f MB: its drawing buffers)",
                points, kFew, smallWindowBytes / 1e6)});
    return 0;
}
