// The detector register at the size of a large fleet: 10 000 detectors on one site (100 lines of
// 100) and 1 000 000 events, on the machine's disk.
//
//   bench_register [EVENTS [FOLDER]]
//
// Prints, each beside a reference measured in the same run: "Датчики объекта" opened; the
// detector at an address found; an event written durably; a card of 1000 events opened; 100 000
// events imported; the window's longest stall while events are written with the register's
// windows open. FOLDER (the working folder by default) holds the register while it runs.

#include "app/register/detector_card_window.h"
#include "app/register/site_detectors_window.h"
#include "app/service_record/calibration_window.h"
#include "bench/figure_report.h"
#include "register/detector_register.h"
#include "register/register_ids.h"
#include "register/register_import.h"
#include "register/register_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace bench;
using namespace olvenor;
using Clock = std::chrono::steady_clock;

// Lines times detectors per line gives the 10 000 detectors. Addresses on a line run from 1 to
// kPerLine.
constexpr int kLines = 100;
constexpr int kPerLine = 100;
constexpr int kCardEvents = 1000;

// Keeps the fraction, so 250 microseconds come out as 0.25 ms. Lookups that take well under a
// millisecond depend on this.
double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

const EventAuthor kAuthor{QStringLiteral("Иванов"), QStringLiteral("bench"),
                          QStringLiteral("olvenor bench")};

// The events of `detectors` detectors of a site, about `perDetector` each (the first one has
// kCardEvents), a detector's events together.
std::vector<RegisterEvent> Fleet(const QString& siteName, int detectors, int perDetector,
                                 const QDateTime& start, QString* site, QString* firstLine)
{
    std::vector<RegisterEvent> events;
    // An estimate with room for the first detector's longer history. The vector can still grow
    // past it.
    events.reserve(std::size_t(detectors) * std::size_t(perDetector) + kCardEvents);
    *site = SiteId(siteName);
    EventPlace named;
    named.site = *site;
    events.push_back(MakeEvent(EventKind::SiteNamed, kAuthor, start, named, {{"name", siteName}}));
    QDateTime time = start;
    // A fixed seed gives the same mix of events in each run, so figures from different runs can be
    // compared.
    QRandomGenerator random(20260302);
    for (int d = 0; d < detectors; ++d) {
        // Detectors fill the lines in order. Detector 250, for instance, has lineNumber 2, the
        // name "Линия 3" and address 51.
        const int lineNumber = d / kPerLine;
        EventPlace place;
        place.site = *site;
        place.line = LineId(*site, QStringLiteral("Линия %1").arg(lineNumber + 1));
        // The line is named just before its first detector is added. The place has no detector yet
        // at this point, so the event belongs to the line alone.
        if (d % kPerLine == 0) {
            events.push_back(MakeEvent(EventKind::LineNamed, kAuthor, time, place,
                                       {{"name", QStringLiteral("Линия %1").arg(lineNumber + 1)}}));
            if (d == 0)
                *firstLine = place.line;
        }
        place.address = 1 + d % kPerLine;
        // Set after the line's own event and kept for all the events of this detector that follow.
        place.detector = NewRegisterId();
        events.push_back(MakeEvent(
            EventKind::DetectorAdded, kAuthor, time, place,
            {{"tag", QStringLiteral("Датчик %1").arg(d)},
             {"location", QStringLiteral("помещение %1, отметка +%2").arg(d / 7).arg(d % 7)}}));
        // The count includes the DetectorAdded event above, which is why the loop starts at 1.
        const int count = d == 0 ? kCardEvents : perDetector;
        for (int i = 1; i < count; ++i) {
            // Time moves on by a second at each step and is not set back between detectors, so the
            // fleet's history stretches on from start.
            time = time.addSecs(1);
            switch (random.bounded(5)) {
            case 0: {
                RegisterEvent span =
                    MakeEvent(EventKind::SpanCorrection, kAuthor, time, place,
                              {{"sent", 42.8}, {"before", 40 + random.bounded(4)}});
                // The id is copied before the event is moved into the vector, because the reading
                // that follows must name the correction it belongs to.
                const QString id = span.id;
                events.push_back(std::move(span));
                events.push_back(MakeEvent(EventKind::CorrectionReading, kAuthor,
                                           time.addMSecs(500), place,
                                           {{"correction", id}, {"value", 42.7}}));
                // This case adds two events, so the counter takes an extra step. If it falls on
                // the last place, the detector ends up with one event more than its count.
                ++i;
                break;
            }
            case 1:
                events.push_back(MakeEvent(EventKind::ChecksumRead, kAuthor, time, place,
                                           {{"checksum", "5C81E037"}, {"changed", false}}));
                break;
            case 2:
                // Thresholds 1 and 2 in turn by chance, with values from 5 to 24.
                events.push_back(MakeEvent(EventKind::ThresholdWritten, kAuthor, time, place,
                                           {{"threshold", 1 + int(random.bounded(2))},
                                            {"value", 5 + int(random.bounded(20))}}));
                break;
            case 3:
                events.push_back(MakeEvent(EventKind::ThresholdsRead, kAuthor, time, place,
                                           {{"threshold1", 7}, {"threshold2", 11}}));
                break;
            default:
                events.push_back(MakeEvent(EventKind::Note, kAuthor, time, place,
                                           {{"text", "осмотр, замечаний нет"}}));
                break;
            }
        }
    }
    return events;
}

// Takes the events into the register in transactions of a few tens of thousands.
bool Fill(DetectorRegister& reg, const std::vector<RegisterEvent>& events)
{
    // At the default size of a little over a million events this makes about 21 transactions, far
    // cheaper than a commit for each event.
    const std::size_t batch = 50000;
    for (std::size_t from = 0; from < events.size(); from += batch) {
        const std::vector<RegisterEvent> part(
            events.begin() + std::ptrdiff_t(from),
            events.begin() + std::ptrdiff_t(std::min(events.size(), from + batch)));
        // Begin and Commit return something that tests true on failure, so the plain if is the
        // error path.
        if (reg.Database().Begin())
            return false;
        const DetectorRegister::Taken taken = reg.TakeForeign(part, kAuthor, QDateTime());
        // The order matters: Commit is tried only when the whole batch was taken without a fault.
        if (taken.fault || reg.Database().Commit()) {
            std::fprintf(stderr, "fill: %s\n",
                         taken.fault ? qPrintable(FaultText(*taken.fault)) : "commit failed");
            return false;
        }
    }
    return true;
}

// Returns the milliseconds from calling start to the signal, or -1 if it has not come within 120
// s. The wait looks for an emission after it begins, so start must lead to the signal through the
// event loop and not emit it at once.
template <class Sender, class Signal>
double TimeUntil(Sender* sender, Signal signal, const std::function<void()>& start)
{
    QSignalSpy done(sender, signal);
    const Clock::time_point begin = Clock::now();
    start();
    if (!done.wait(120000))
        return -1;
    return Ms(Clock::now() - begin);
}

} // namespace

// Fills one register and then runs each measurement on it in turn, first directly and later
// through the service's thread. The order matters, as the later parts see the events written by
// the earlier ones. An exit code of 0 says that the figures were taken, not that they met their
// limits; 1 means that a step or a check of its result failed, 2 that the arguments or the folder
// could not be used.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QString under = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    // Made under the chosen folder and not in the system's temporary one, so that the disk being
    // measured is the one asked for.
    QTemporaryDir dir(under + QStringLiteral("/register-bench-XXXXXX"));
    // Fewer than 10 000 events would not give each detector even one. An argument that is not a
    // number reads as 0 and ends here too.
    if (!dir.isValid() || events < 10000) {
        std::fprintf(stderr, "usage: bench_register [EVENTS >= 10000 [FOLDER]]\n");
        return 2;
    }
    const int detectors = kLines * kPerLine;
    // The first detector's events are set aside and the rest shared out, rounded up, plus one. For
    // 1 000 000 events this is 1 008 999 / 10 000 = 100, plus 1, so 101 each and slightly more
    // than asked for in total.
    const int perDetector = std::max(2, (events - kCardEvents + detectors - 1) / detectors + 1);
    const QString data = dir.filePath(QStringLiteral("data"));
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), QTimeZone(3 * 3600));

    QString site;
    QString line;
    QElapsedTimer filling;
    filling.start();
    // The register is opened inside the filling time. Fleet also sets site and line, which the
    // measurements below use to ask for detectors.
    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(data).reg;
    if (!reg ||
        !Fill(*reg, Fleet(QStringLiteral("Объект"), detectors, perDetector, start, &site, &line))) {
        std::fprintf(stderr, "the register could not be filled\n");
        return 1;
    }
    const qint64 total = reg->EventCount();
    std::printf("register: %lld events, %d detectors on one site, filled in %.1f s\n",
                static_cast<long long>(total), detectors, filling.elapsed() / 1000.0);

    // The detector at an address: the query the window makes when another address answers.
    {
        // The two lookups take turns in one loop, so a passing load on the machine falls on both
        // the figure and its reference.
        std::vector<double> at;
        std::vector<double> byId;
        QRandomGenerator random(7);
        const std::vector<DetectorState> all = reg->Detectors(site);
        for (int i = 0; i < 2000; ++i) {
            const int address = 1 + int(random.bounded(kPerLine));
            Clock::time_point begin = Clock::now();
            const std::vector<DetectorState> found = reg->DetectorsAt(line, address);
            at.push_back(Ms(Clock::now() - begin));
            // Fleet puts one detector at each address of a line, so any other number means the
            // answer is wrong and its time worth nothing.
            if (found.size() != 1)
                return 1;
            const QString& id = all.at(random.bounded(int(all.size()))).id;
            begin = Clock::now();
            if (!reg->Detector(id))
                return 1;
            byId.push_back(Ms(Clock::now() - begin));
        }
        // Judged at the 99th percentile, so a good median cannot cover a slow tail.
        Print({"15b", "the detector at the address heard, found",
               Text("median %.3f ms, p99 %.3f ms (2000 addresses)", Median(at), Percentile(at, 99)),
               Text("a detector by its id: median %.3f ms, p99 %.3f ms", Median(byId),
                    Percentile(byId, 99)),
               "under 1 ms", Verdict(Percentile(at, 99) < 1),
               "steady_clock around DetectorRegister::DetectorsAt (the derived table's index on "
               "line and address) for random addresses of a line, on the filled register"});
    }

    // An event written durably, into the filled register.
    {
        std::vector<double> written;
        std::vector<double> bare;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bare")));
        // The reference file lies beside the register's data in the same temporary folder, so both
        // are written to the same disk. Appending makes it grow with each write.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const std::vector<DetectorState> some = reg->DetectorsAt(line, 5);
        // The place names the line and the address but no detector. The register has to find the
        // detector itself, and that search is part of the time measured.
        EventPlace place;
        place.site = site;
        place.line = line;
        place.address = 5;
        QDateTime time = QDateTime::currentDateTime();
        for (int i = 0; i < 1000; ++i) {
            // Each event gets a time of its own, 10 ms after the one before.
            time = time.addMSecs(10);
            RegisterEvent event =
                MakeEvent(i % 2 ? EventKind::SpanCorrection : EventKind::ThresholdWritten, kAuthor,
                          time, place,
                          i % 2 ? QJsonObject{{"sent", 42.8}, {"before", 41.0}}
                                : QJsonObject{{"threshold", 1}, {"value", 9}});
            // The event is built before the clock starts, so only the write is timed.
            Clock::time_point begin = Clock::now();
            const DetectorRegister::Written result = reg->Write(std::move(event));
            written.push_back(Ms(Clock::now() - begin));
            // Confirms that the register tied the event to the detector at address 5, the one
            // looked up before the loop.
            if (result.fault || result.event.detector != some.front().id)
                return 1;
            const QByteArray bytes(300, 'x');
            begin = Clock::now();
            // A short write or a failed fsync ends the benchmark, as the reference would no longer
            // stand for 300 bytes on the disk.
            if (::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size() ||
                ::fsync(fd) != 0)
                return 1;
            bare.push_back(Ms(Clock::now() - begin));
        }
        ::close(fd);
        Print({"15c", "an event written, durable (10^6 in the register)",
               Text("median %.2f ms, p99 %.2f ms, max %.2f ms (1000 events)", Median(written),
                    Percentile(written, 99), Percentile(written, 100)),
               Text("write(2) and fsync(2) of 300 bytes in the same folder: median %.2f ms, "
                    "p99 %.2f ms",
                    Median(bare), Percentile(bare, 99)),
               "p99 under 10 ms", Verdict(Percentile(written, 99) < 10),
               "steady_clock around DetectorRegister::Write (a transaction: the event, its "
               "detector found and its folded state saved; the commit with synchronous=FULL on "
               "the write-ahead log), threshold writes and span corrections in turn, alternating "
               "with a bare write and fsync"});
    }
    // Address 1 of the first line is the detector that Fleet gave kCardEvents events. Its id has
    // to be taken now, while this register is still open.
    const QString cardDetector = reg->DetectorsAt(line, 1).front().id;
    // Closes the register here before the service opens the same data, so the two do not hold it
    // side by side.
    reg.reset();

    // The windows, on the register's own thread as the program has them.
    RegisterService service(data);
    RegisterContext context{service, [] { return kAuthor; }};
    {
        // The register opened once, as it is by the time a window is opened.
        std::optional<qint64> count;
        // The object the answer is delivered to. It has to outlive the wait, since the answer
        // arrives through this thread's event loop.
        QObject asker;
        service.Read<qint64>(
            &asker, [](DetectorRegister* r) { return r ? r->EventCount() : -1; },
            [&](qint64 n) { count = n; });
        (void)QTest::qWaitFor([&] { return count.has_value(); }, 60000);
    }
    SiteDetectorsWindow window(context);
    window.ShowSite(site); // read when shown
    std::vector<double> opened;
    std::vector<double> query;
    // Six openings, with the first left out of the figures because it also pays for one-time work
    // such as first layout and cold caches. Five remain, as the printed text says.
    for (int i = 0; i < 6; ++i) {
        window.hide();
        // Lets the hiding take effect before the window is shown and timed again.
        QCoreApplication::processEvents();
        const double ms = TimeUntil(&window, &SiteDetectorsWindow::Loaded, [&] { window.show(); });
        // A table with any other number of rows has not shown the whole site, so its time is not
        // accepted.
        if (ms < 0 || window.Model().rowCount() != detectors)
            return 1;
        if (i > 0)
            opened.push_back(ms);
        std::optional<double> took;
        QObject asker;
        // The clock runs inside the function given to the service, so the trip between the threads
        // is not part of this reference.
        service.Read<double>(
            &asker,
            [site](DetectorRegister* r) {
                const Clock::time_point begin = Clock::now();
                const std::vector<DetectorState> rows = r->Detectors(site);
                return rows.empty() ? -1.0 : Ms(Clock::now() - begin);
            },
            [&](double ms) { took = ms; });
        (void)QTest::qWaitFor([&] { return took.has_value(); }, 60000);
        if (i > 0)
            query.push_back(*took);
    }
    // The limit is held against the slowest of the five openings, not the median.
    Print({"15a", "\"Датчики объекта\" opened, 10 000 detectors",
           Text("median %.0f ms, worst %.0f ms (5 openings)", Median(opened),
                Percentile(opened, 100)),
           Text("the site's detectors read from the register alone: median %.0f ms", Median(query)),
           "under 200 ms", Verdict(Percentile(opened, 100) < 200),
           "steady_clock from show() to the window's Loaded (the site read on the register's "
           "thread, the table's model filled and its columns fitted, offscreen), the window "
           "hidden between openings"});

    // A card of 1000 events.
    {
        std::vector<double> cards;
        std::vector<double> history;
        for (int i = 0; i < 6; ++i) {
            std::unique_ptr<DetectorCardWindow> card;
            QSignalSpy* spy = nullptr;
            // Started before the window is constructed, so making its widgets counts as part of
            // opening it.
            const Clock::time_point begin = Clock::now();
            card = std::make_unique<DetectorCardWindow>(context, cardDetector);
            // The spy is attached before show, so the loading that show sets off cannot finish
            // unseen.
            QSignalSpy loaded(card.get(), &DetectorCardWindow::Loaded);
            spy = &loaded;
            card->show();
            // The history must hold at least the 1000 events made for this detector. It may hold
            // one more when the last random step was a correction with its reading.
            if (!spy->wait(60000) || card->History().size() < std::size_t(kCardEvents))
                return 1;
            if (i > 0)
                cards.push_back(Ms(Clock::now() - begin));
            std::optional<double> took;
            QObject asker;
            service.Read<double>(
                &asker,
                [cardDetector](DetectorRegister* r) {
                    const Clock::time_point start = Clock::now();
                    const std::vector<HistoryEntry> entries = r->History(cardDetector);
                    return Ms(Clock::now() - start);
                },
                [&](double ms) { took = ms; });
            (void)QTest::qWaitFor([&] { return took.has_value(); }, 60000);
            if (i > 0)
                history.push_back(*took);
        }
        Print({"15d", "a detector's card of 1000 events opened",
               Text("median %.0f ms, worst %.0f ms (5 openings)", Median(cards),
                    Percentile(cards, 100)),
               Text("the history read from the register alone: median %.1f ms", Median(history)),
               "under 100 ms", Verdict(Percentile(cards, 100) < 100),
               "steady_clock from making the card's window to its Loaded (state and history "
               "read on the register's thread, the summary and the table filled, offscreen)"});
    }

    // The window's longest stall while events are written and the register's windows are open.
    {
        // The site's window is still open from its sixth showing, so both windows are there to
        // take in the new events.
        CalibrationWindow calibrations(service);
        if (TimeUntil(&calibrations, &CalibrationWindow::Loaded, [&] { calibrations.show(); }) < 0)
            return 1;
        // Measures the longest stall over 10 s, with or without events being written. Both runs
        // use the same windows and the same timer, so the difference between them comes from the
        // writing.
        const auto stall = [&](bool writing) {
            double worst = 0;
            Clock::time_point last = Clock::now();
            QTimer tick;
            // Qt's default coarse timer may shift its ticks to group wakeups, which would show up
            // here as stalls.
            tick.setTimerType(Qt::PreciseTimer);
            tick.setInterval(5);
            // While this thread is busy the tick cannot be delivered, so the gap since the last
            // one grows. A gap of 17 ms counts as a stall of 12 ms; a tick that comes early gives
            // a negative number, which the maximum drops.
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const Clock::time_point now = Clock::now();
                worst = std::max(worst, Ms(now - last) - 5);
                last = now;
            });
            QTimer writer;
            writer.setInterval(100);
            int written = 0;
            EventPlace place;
            place.site = site;
            place.line = line;
            // Walks the addresses from 1 upward and wraps after kPerLine. Ten seconds at one event
            // each 100 ms make about 100 writes, so the updates land on different rows and not on
            // the same one.
            QObject::connect(&writer, &QTimer::timeout, [&] {
                place.address = 1 + written % kPerLine;
                // Raised before the event is made, so address 1 gets a span correction, address 2
                // a checksum, and so on in turn.
                ++written;
                service.Write(
                    MakeEvent(written % 2 ? EventKind::SpanCorrection : EventKind::ChecksumRead,
                              kAuthor, QDateTime::currentDateTime(), place,
                              written % 2 ? QJsonObject{{"sent", 42.8}}
                                          : QJsonObject{{"checksum", "12345678"}}));
            });
            tick.start();
            if (writing)
                writer.start();
            // Runs this thread's event loop for 10 s, which is what lets both timers fire and the
            // windows update. The timers are local and stop when the lambda returns.
            QTest::qWait(10000);
            return worst;
        };
        // The quiet run comes first, so no writes from the busy one are still being worked off
        // during it.
        const double idle = stall(false);
        const double busy = stall(true);
        Print({"15f",
               "the window's longest stall, events written with the register's windows "
               "open",
               Text("%.1f ms (an event every 100 ms for 10 s, each put in its row)", busy),
               Text("the same windows, nothing written: %.1f ms", idle), "under 50 ms",
               Verdict(busy < 50),
               "the largest delay of a 5 ms precise timer on the window's thread beyond its "
               "period, while span corrections and checksums are written through the register's "
               "service with \"Датчики объекта\" (10 000 rows) and \"Протоколы калибровки\" "
               "open, offscreen"});
    }

    // 100 000 events of another machine imported into the filled register.
    {
        QTemporaryDir otherDir(under + QStringLiteral("/register-import-XXXXXX"));
        const QString other = otherDir.filePath(QStringLiteral("data"));
        QString otherSite;
        QString otherLine;
        {
            // The scope closes the source register once it is filled, before the import opens the
            // same folder.
            std::unique_ptr<DetectorRegister> source = DetectorRegister::Open(other).reg;
            if (!source || !Fill(*source, Fleet(QStringLiteral("Другой объект"), 1000, 99, start,
                                                &otherSite, &otherLine)))
                return 1;
        }
        // Below zero means not answered yet; the wait further down ends when took is set.
        double took = -1;
        double read = -1;
        int added = 0;
        QObject asker;
        // Everything runs as one job on the register's thread and answers with three values: the
        // import's time, the plain reading time and the number of events added.
        service.Read<std::tuple<double, double, int>>(
            &asker,
            [other](DetectorRegister* r) {
                Clock::time_point begin = Clock::now();
                {
                    RegisterDatabase::Options options;
                    // Opened for reading only, as the reference has no need to change the other
                    // register.
                    options.access = RegisterDatabase::Access::Read;
                    std::unique_ptr<DetectorRegister> source =
                        DetectorRegister::Open(other, options).reg;
                    int rows = 0;
                    // The counter is past zero from the first event, so the callback returns true
                    // each time and the walk goes on through all of them.
                    source->ForEachEvent([&rows](const RegisterEvent&) { return ++rows > 0; });
                }
                const double reading = Ms(Clock::now() - begin);
                // The clock starts again after the block above has closed the source, so the
                // import's time does not include the reference reading.
                begin = Clock::now();
                const ImportResult result =
                    ImportFolder(*r, other, kAuthor, QDateTime::currentDateTime());
                // A fault is reported as -1 events, which the check on added below then turns into
                // a failed run.
                return std::tuple(Ms(Clock::now() - begin), reading,
                                  result.fault ? -1 : result.added);
            },
            [&](std::tuple<double, double, int> result) { std::tie(took, read, added) = result; });
        (void)QTest::qWaitFor([&] { return took >= 0; }, 600000);
        // Fleet made at least 99 912 events here: 1000 for the first detector, 99 for each of the
        // other 999, 10 line names and the site's name. A count under 99 000 means that a real
        // part of them did not arrive.
        if (added < 99000)
            return 1;
        Print({"15e", "100 000 events of another folder imported",
               Text("%.2f s (%d events added, into the register of 10^6)", took / 1000, added),
               Text("the other register's events only read: %.2f s", read / 1000), "under 10 s",
               Verdict(took < 10000),
               "steady_clock around ImportFolder on the register's thread: the other register "
               "checked (quick_check) and read, its events inserted in one transaction, its "
               "1000 detectors folded and their places checked for joins"});
    }
    return 0;
}
