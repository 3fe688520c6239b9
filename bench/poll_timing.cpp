// Poll cadence and reply to display, from the detector's side of the line: this program plays
// the detector on a pseudo-terminal (a thread answering after 2 to 12 ms) while the real window
// polls it, first with the window's tick driver, then with a plain 1 ms QTimer in its place.
//
// Cadence: the period between data requests as the detector sees them, against the ideal one:
// 301 ticks of 1 ms + the 500 ms hold + the time the detector took over that period's data and
// status exchanges. Reply to display: from the detector's write of a data reply (all its bytes in
// one write) to the paint event of the concentration label with the new caption, beside the floor
// the pseudo-terminal itself puts under it.

#include "bench/bare_line_latency.h"
#include "bench/figure_report.h"
#include "bench/pty_detector.h"
#include "bench/tool_session.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "record/record_time.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using namespace bench;
using Clock = PtyDetector::Clock;

constexpr double kIdealFixedMs = 301.0 + 500.0;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// When the concentration label is painted with a caption it has not been painted with before,
// and the number in that caption.
class CaptionPaints : public QObject {
public:
    explicit CaptionPaints(QLabel& label) : label_(label) { label.installEventFilter(this); }
    ~CaptionPaints() override { label_.removeEventFilter(this); }
    const std::map<int, Clock::time_point>& FirstPaints() const { return first_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &label_ && event->type() == QEvent::Paint && label_.text() != last_) {
            const auto now = Clock::now();
            last_ = label_.text();
            static const QRegularExpression number(QStringLiteral("^C\\s+(\\d+)\\s"));
            const QRegularExpressionMatch m = number.match(last_);
            if (m.hasMatch())
                first_.emplace(m.captured(1).toInt(), now);
        }
        return false;
    }

private:
    QLabel& label_;
    QString last_;
    std::map<int, Clock::time_point> first_;
};

// When the port's read notifier goes off, before any handler of the window runs: with the tick
// driver, the tick that handles a reply runs inside the window's handler of those bytes.
class ReceiveEvents : public QObject {
public:
    explicit ReceiveEvents(const QObject& port)
    {
        for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>()) {
            if (notifier->type() == QSocketNotifier::Read)
                notifier->installEventFilter(this);
        }
    }
    const std::vector<Clock::time_point>& Stamps() const { return stamps_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::SockAct)
            stamps_.push_back(Clock::now());
        return false;
    }

private:
    std::vector<Clock::time_point> stamps_;
};

struct Session {
    std::vector<double> periodsMs;
    std::vector<double> idealsMs;
    std::vector<double> latenciesMs;
    // The parts of each period: data reply written to status request seen (the hold), status
    // reply written to the next data request seen (the count).
    std::vector<double> holdsMs;
    std::vector<double> countsMs;
    // The parts of the reply's road to the display: to the port's first receive event after the
    // write, and from there to the paint.
    std::vector<double> receiveMs;
    std::vector<double> receiveToPaintMs;
    std::size_t unpairedPeriods = 0; // not exactly one status exchange between two data requests
    std::size_t unpaintedReplies = 0;
    QString failure;
};

Session Run(TickSource source, std::size_t polls)
{
    Session result;
    PtyDetector detector;
    if (detector.Path().isEmpty()) {
        result.failure = QStringLiteral("no pseudo-terminal");
        return result;
    }
    ToolSession session(detector.Path(), source);
    if (!session.Failure().isEmpty()) {
        result.failure = session.Failure();
        return result;
    }
    CaptionPaints paints(
        *session.Window().findChild<QLabel*>(QStringLiteral("ConcentrationLabel")));
    const ReceiveEvents receiving(session.Window().Session().Port());
    session.StartEngine(true);

    // Each period is a little over 0.8 s; stop waiting well after it should have been done.
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(polls) * 1500 + 10000;
    while (detector.DataReplies() < polls + 1 && clock.elapsed() < limitMs)
        RunEventLoopFor(100);
    RunEventLoopFor(100);

    std::vector<PtyDetector::Exchange> data;
    std::vector<PtyDetector::Exchange> status;
    for (const PtyDetector::Exchange& e : detector.Exchanges())
        (e.kind == PtyDetector::Kind::Data ? data : status).push_back(e);

    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        std::vector<const PtyDetector::Exchange*> between;
        for (const PtyDetector::Exchange& s : status) {
            if (s.requestSeen > data[i].requestSeen && s.requestSeen < data[i + 1].requestSeen)
                between.push_back(&s);
        }
        if (between.size() != 1) {
            ++result.unpairedPeriods;
            continue;
        }
        result.periodsMs.push_back(Ms(data[i + 1].requestSeen - data[i].requestSeen));
        result.idealsMs.push_back(kIdealFixedMs + Ms(data[i].replySent - data[i].requestSeen) +
                                  Ms(between[0]->replySent - between[0]->requestSeen));
        result.holdsMs.push_back(Ms(between[0]->requestSeen - data[i].replySent));
        result.countsMs.push_back(Ms(data[i + 1].requestSeen - between[0]->replySent));
    }
    const std::vector<Clock::time_point>& receiveEvents = receiving.Stamps();
    for (const PtyDetector::Exchange& d : data) {
        const auto painted = paints.FirstPaints().find(d.value);
        if (painted == paints.FirstPaints().end() || painted->second < d.replySent)
            ++result.unpaintedReplies;
        else
            result.latenciesMs.push_back(Ms(painted->second - d.replySent));
        const auto received =
            std::lower_bound(receiveEvents.begin(), receiveEvents.end(), d.replySent);
        if (received != receiveEvents.end() && painted != paints.FirstPaints().end() &&
            *received <= painted->second) {
            result.receiveMs.push_back(Ms(*received - d.replySent));
            result.receiveToPaintMs.push_back(Ms(painted->second - *received));
        }
    }
    return result;
}

double DeviationPercent(double measured, double ideal)
{
    return (measured / ideal - 1.0) * 100.0;
}

// The worst single period, as its deviation from its own ideal.
double WorstPercent(const Session& s)
{
    double worst = 0;
    for (std::size_t i = 0; i < s.periodsMs.size(); ++i) {
        const double d = DeviationPercent(s.periodsMs[i], s.idealsMs[i]);
        if (std::abs(d) > std::abs(worst))
            worst = d;
    }
    return worst;
}

std::string CadenceText(const Session& s)
{
    const double mean = Mean(s.periodsMs);
    return Text("mean %.2f ms (%+.2f %%), worst period %+.2f %%, n=%zu", mean,
                DeviationPercent(mean, Mean(s.idealsMs)), WorstPercent(s), s.periodsMs.size());
}

// Where the time of a period goes, against 500 + 1 ms and 300 ms.
void PrintParts(const char* name, const Session& s)
{
    std::printf("poll timing, %s: data reply to status request %.2f ms (min %.2f, max %.2f; "
                "ideal 501), status reply to next data request %.2f ms (min %.2f, max %.2f; "
                "ideal 300)\n",
                name, Mean(s.holdsMs), Percentile(s.holdsMs, 0), Percentile(s.holdsMs, 100),
                Mean(s.countsMs), Percentile(s.countsMs, 0), Percentile(s.countsMs, 100));
    std::printf("poll timing, %s: data reply to the port's receive event median %.3f ms "
                "(p99 %.3f, max %.3f), receive event to the concentration label's paint median "
                "%.3f ms (p99 %.3f, max %.3f)\n",
                name, Median(s.receiveMs), Percentile(s.receiveMs, 99),
                Percentile(s.receiveMs, 100), Median(s.receiveToPaintMs),
                Percentile(s.receiveToPaintMs, 99), Percentile(s.receiveToPaintMs, 100));
}

std::string LatencyText(const Session& s)
{
    return Text("median %.3f ms, p99 %.3f ms, n=%zu", Median(s.latenciesMs),
                Percentile(s.latenciesMs, 99), s.latenciesMs.size());
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const std::size_t driverPolls = argc > 1 ? std::size_t(std::max(2, std::atoi(argv[1]))) : 120;
    const std::size_t plainPolls = argc > 2 ? std::size_t(std::max(2, std::atoi(argv[2]))) : 40;

    const Session driver = Run(TickSource::Driver, driverPolls);
    const Session plain = Run(TickSource::PlainTimer, plainPolls);
    const std::vector<double> bareLine = BareLineLatencies(1000);
    for (const Session* s : {&driver, &plain}) {
        if (!s->failure.isEmpty()) {
            std::fprintf(stderr, "poll timing: %s\n", qPrintable(s->failure));
            return 1;
        }
        if (s->periodsMs.empty() || s->latenciesMs.empty()) {
            std::fprintf(stderr, "poll timing: no complete poll was seen\n");
            return 1;
        }
        if (s->unpairedPeriods + s->unpaintedReplies > 0)
            std::printf("poll timing, %s: left out %zu periods without exactly one status "
                        "exchange and %zu data replies whose caption was never painted\n",
                        Name(s == &driver ? TickSource::Driver : TickSource::PlainTimer),
                        s->unpairedPeriods, s->unpaintedReplies);
    }

    PrintParts(Name(TickSource::Driver), driver);
    PrintParts(Name(TickSource::PlainTimer), plain);
    if (bareLine.empty()) {
        std::fprintf(stderr, "poll timing: no pseudo-terminal for the line alone\n");
        return 1;
    }
    std::printf("poll timing, the line alone (poll() on the raw slave, no Qt): write to readable "
                "median %.3f ms (p90 %.3f, p99 %.3f, max %.3f, n=%zu)\n",
                Median(bareLine), Percentile(bareLine, 90), Percentile(bareLine, 99),
                Percentile(bareLine, 100), bareLine.size());

    const double idealMean = Mean(driver.idealsMs);
    const bool cadenceMet = std::abs(DeviationPercent(Mean(driver.periodsMs), idealMean)) <= 1.0;
    Print({"3", "Poll cadence", CadenceText(driver),
           Text("ideal %.2f ms; plain 1 ms QTimer: ", idealMean) + CadenceText(plain),
           "within 1 % of the ideal", Verdict(cadenceMet),
           "steady_clock at the detector: period between data requests' last bytes; ideal = 801 "
           "ms + that period's data and status exchange times at the detector (in-process "
           "detector thread on a pseudo-terminal, answering after a random 2-12 ms)"});
    const bool displayMet = Median(driver.latenciesMs) < 1.0 &&
                            Percentile(driver.latenciesMs, 99) < 3.0 &&
                            Median(driver.latenciesMs) < Median(plain.latenciesMs);
    Print({"4", "Reply to display", LatencyText(driver),
           "plain 1 ms QTimer: " + LatencyText(plain) +
               Text("; the line alone, write to readable: median %.3f ms, p99 %.3f ms, n=%zu",
                    Median(bareLine), Percentile(bareLine, 99), bareLine.size()),
           "median under 1.0 ms, p99 under 3 ms, median below the plain timer's",
           Verdict(displayMet),
           "steady_clock from just before the detector's one write of a whole data reply to the "
           "paint event of the concentration label with the new caption (every reply carries a "
           "new number; replies come 2-12 ms after their request, so at any point of a tick); the "
           "line "
           "alone: the same pseudo-terminal and reply with a bare poll() on the slave, no Qt"});
    return 0;
}
