#include "app/trend/detector_readings.h"
#include "app/trend/reading_csv.h"
#include "app/trend/reading_record.h"
#include "app/trend/settled_reading_label.h"
#include "app/trend/trend_window.h"
#include "event_count.h"
#include "record/csv_line.h"

#include <QAccessible>
#include <QBackingStore>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace olvenor;

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
// 26 October 2025, 00:00 UTC: the night clocks go back in Europe/Berlin, where this test runs.
constexpr qint64 kNightMs = 1'761'436'800'000;

// A detector's record whose clock the test moves.
struct HandClockRecord {
    HandClockRecord()
    {
        readings.SetClock([this] { return now; });
    }
    // A reading (NaN: a gap) at the given time, with its status.
    void Add(qint64 timeMs, double value, ReadingStatus status = ReadingStatus::Normal)
    {
        now = timeMs;
        if (std::isnan(value)) {
            record.AddGap();
            return;
        }
        record.AddValue(value);
        record.SetStatus(status);
    }
    qint64 now = kNightMs;
    DetectorReadings readings{{QStringLiteral("COM1 (/dev/ttyUSB0)"), 1}};
    ReadingRecord& record = readings.Current();
};

bool IsLineColour(QRgb pixel)
{
    // The graph is drawn in blue over white; even a pixel it only partly covers leans to blue,
    // which nothing else in the plot area does (grey grid, green, red and yellow band).
    return qBlue(pixel) - qRed(pixel) > 25 && qBlue(pixel) - qGreen(pixel) > 10;
}

// Columns of the plot's area, between two times, in which the graph left any pixel.
int ColumnsWithLine(QCustomPlot& plot, double fromSeconds, double toSeconds)
{
    plot.replot();
    const QImage image = plot.grab().toImage();
    const QRect area = plot.axisRect()->rect();
    const int left = int(std::ceil(plot.xAxis->coordToPixel(fromSeconds)));
    const int right = int(std::floor(plot.xAxis->coordToPixel(toSeconds)));
    int columns = 0;
    for (int x = left; x <= right; ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (IsLineColour(image.pixel(x, y))) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

// Whether the window's backing store (what the screen shows) has the graph's colour in a column
// of the plot's area.
bool LineOnScreenAt(QCustomPlot& plot, int column)
{
    QBackingStore* store = plot.window()->backingStore();
    if (!store || store->paintDevice()->devType() != QInternal::Image)
        return false;
    const QImage& screen = *static_cast<QImage*>(store->paintDevice());
    const QRect area = plot.axisRect()->rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QPoint at = plot.mapTo(plot.window(), QPoint(column, y));
        if (screen.valid(at) && IsLineColour(screen.pixel(at)))
            return true;
    }
    return false;
}

// 300 readings alternating between 5.0 and 5.1 every 0.8 s, and their trend shown at 900 x 560.
struct ShownTrend {
    ShownTrend()
    {
        for (int i = 0; i < 300; ++i)
            clock.Add(kNightMs + i * 800, 5.0 + (i % 2) * 0.1);
        window = std::make_unique<TrendWindow>(clock.readings, nullptr);
        window->resize(900, 560);
        window->show();
    }
    static constexpr qint64 kLastMs = kNightMs + 299 * 800;
    HandClockRecord clock;
    std::unique_ptr<TrendWindow> window;
};

QStringList CsvLines(const QString& path, QByteArray* bom)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    *bom = bytes.left(3);
    bytes.remove(0, 3);
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// The offscreen platform has no screen reader to switch accessibility on, so the test program
// stands in for Qt's switch and dispatch (its definitions take the place of Qt's): on while
// Announced listens, which gets the events.
namespace {
QObject* listenedTo = nullptr;
QList<QAccessible::Event> told;
} // namespace

bool QAccessible::isActive()
{
    return listenedTo != nullptr;
}

void QAccessible::updateAccessibility(QAccessibleEvent* event)
{
    if (listenedTo && event->object() == listenedTo)
        told << event->type();
}

namespace {
// What screen readers are told of the object while the step runs.
template <class Step> QList<QAccessible::Event> Announced(QObject* object, Step&& step)
{
    told.clear();
    listenedTo = object;
    step();
    listenedTo = nullptr;
    return told;
}
} // namespace

class TestTrendWindow : public QObject {
    Q_OBJECT

private slots:
    // The record's time-out for its last reading may fire before that reading is too old by
    // the record's clock (a timer may fire early): the verdict the signal then gives is still
    // "settled", and a later one must follow once the reading is too old, not at the next one.
    void settledGoesWhenTheLastReadingGrowsTooOld()
    {
        HandClockRecord clock;
        SettlingRule rule;
        rule.windowSeconds = 1;
        rule.maxSpacingSeconds = 0.3;
        clock.readings.SetRule(rule);
        for (int i = 0; i <= 10; ++i)
            clock.Add(kNightMs + i * 100, 5.0);
        QCOMPARE(clock.record.Verdict().state, Settling::Settled);
        QSignalSpy changes(&clock.record, &ReadingRecord::settlingChanged);
        clock.now = kNightMs + 1000 + 250; // still fresh when the time-out first comes
        QTest::qWait(400);
        changes.clear();
        clock.now = kNightMs + 1000 + 400;
        QVERIFY(changes.wait(2000));
        QCOMPARE(clock.record.Verdict().state, Settling::TooFewData);
    }

    void csvReadsBackToTheSamePoints_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("point");
        QTest::newRow("Russian: ';' and decimal comma")
            << QLocale(QLocale::Russian, QLocale::Russia) << ";"
            << ",";
        QTest::newRow("English: ',' and decimal point")
            << QLocale(QLocale::English, QLocale::UnitedStates) << ","
            << ".";
        QTest::newRow("German: decimal comma too")
            << QLocale(QLocale::German, QLocale::Germany) << ";"
            << ",";
    }
    void csvReadsBackToTheSamePoints()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, field);
        QFETCH(QString, point);

        HandClockRecord clock;
        // Across the hour that repeats when clocks go back, and every kind of point.
        const QList<QPair<qint64, double>> readings{
            {kNightMs + 30 * 60'000, 12.3456},     {kNightMs + 30 * 60'000 + 800, 0.1},
            {kNightMs + 30 * 60'000 + 1600, kGap}, {kNightMs + 90 * 60'000, 1e-5},
            {kNightMs + 90 * 60'000 + 1, -2.5},    {kNightMs + 90 * 60'000 + 2, 999999.0},
            {kNightMs + 90 * 60'000 + 3, 0.0},
        };
        const QList<ReadingStatus> statuses{ReadingStatus::Normal,  ReadingStatus::Threshold1,
                                            ReadingStatus::Unknown, ReadingStatus::Threshold2,
                                            ReadingStatus::Break,   ReadingStatus::Normal,
                                            ReadingStatus::Unknown};
        for (int i = 0; i < readings.size(); ++i)
            clock.Add(readings[i].first, readings[i].second, statuses[i]);

        TrendWindow window(clock.readings, nullptr);
        window.setLocale(locale);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("показания.csv"));
        QSignalSpy done(&window, &TrendWindow::csvExported);
        window.ExportCsv(path);
        QVERIFY(done.count() == 1 || done.wait(5000));
        QCOMPARE(done.first().first().toString(), QString());

        QByteArray bom;
        const QStringList lines = CsvLines(path, &bom);
        QCOMPARE(bom, QByteArray("\xEF\xBB\xBF"));
        QCOMPARE(lines.size(), readings.size() + 1);
        // Read as a spreadsheet reads it: three fields on every line, the heading's too.
        QCOMPARE(ParseCsvLine(lines.first(), field.at(0)),
                 std::optional(QStringList{QStringLiteral("Время"),
                                           QStringLiteral("Концентрация, %НКПР"),
                                           QStringLiteral("Статус")}));
        const ReadingStore& store = clock.record.Store();
        for (int i = 0; i < readings.size(); ++i) {
            const std::optional<QStringList> parsed = ParseCsvLine(lines[i + 1], field.at(0));
            QVERIFY2(parsed, qPrintable(lines[i + 1]));
            const QStringList& fields = *parsed;
            QCOMPARE(fields.size(), 3);
            const QDateTime time = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
            QVERIFY2(time.isValid(), qPrintable(fields[0]));
            QCOMPARE(time.toMSecsSinceEpoch(), store.TimeAt(std::size_t(i)));
            // Written in local time: the same wall-clock reading as the machine shows.
            QCOMPARE(fields[0].left(19), QDateTime::fromMSecsSinceEpoch(store.TimeAt(i))
                                             .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
            if (std::isnan(readings[i].second)) {
                QCOMPARE(fields[1], QString());
                QCOMPARE(fields[2], QStringLiteral("Нет данных"));
                continue;
            }
            QVERIFY(!fields[1].contains(point == u"," ? u'.' : u','));
            bool ok = false;
            const double value =
                QString(fields[1]).replace(point, QStringLiteral(".")).toDouble(&ok);
            QVERIFY2(ok, qPrintable(fields[1]));
            QCOMPARE(value, store.ValueAt(std::size_t(i)));
            QCOMPARE(fields[2], StatusName(store.At(std::size_t(i)).status));
        }
        // The two readings at 02:30 local time are told apart by their offsets.
        QVERIFY(lines[1].left(19) == lines[4].left(19) || qEnvironmentVariable("TZ").isEmpty());
    }

    void csvToAPlaceThatCannotBeWrittenSaysSo()
    {
        HandClockRecord clock;
        clock.Add(kNightMs, 1.0);
        TrendWindow window(clock.readings, nullptr);
        QSignalSpy done(&window, &TrendWindow::csvExported);
        window.ExportCsv(QStringLiteral("/nonexistent-folder/показания.csv"));
        QVERIFY(done.count() == 1 || done.wait(5000));
        QVERIFY(done.first().first().toString().contains(QStringLiteral("/nonexistent-folder")));
    }

    void thresholdLinesFollowWhatIsSet()
    {
        HandClockRecord clock;
        clock.Add(kNightMs, 5.0);
        TrendWindow window(clock.readings, nullptr);
        auto* first =
            window.Plot().findChild<QCPItemStraightLine*>(QStringLiteral("threshold1Line"));
        auto* second =
            window.Plot().findChild<QCPItemStraightLine*>(QStringLiteral("threshold2Line"));
        QVERIFY(first && second);
        QVERIFY(!first->visible());
        QVERIFY(!second->visible());

        const auto Level = [](QCPItemStraightLine* line) {
            return std::pair(line->point1->coords().y(), line->point2->coords().y());
        };
        clock.record.SetThreshold(1, 7.5);
        QVERIFY(first->visible());
        QVERIFY(!second->visible());
        QCOMPARE(Level(first), std::pair(7.5, 7.5));
        QCOMPARE(first->pen().style(), Qt::DashLine);

        clock.record.SetThreshold(2, 11.0);
        clock.record.SetThreshold(1, 8.25);
        QVERIFY(second->visible());
        QCOMPARE(Level(first), std::pair(8.25, 8.25));
        QCOMPARE(Level(second), std::pair(11.0, 11.0));
        QCOMPARE(second->pen().style(), Qt::DashLine);

        // A window opened after the thresholds were read shows them too.
        TrendWindow later(clock.readings, nullptr);
        auto* laterSecond =
            later.Plot().findChild<QCPItemStraightLine*>(QStringLiteral("threshold2Line"));
        QVERIFY(laterSecond->visible());
        QCOMPARE(Level(laterSecond), std::pair(11.0, 11.0));
    }

    // Lost readings leave the line broken where they were, not drawn to zero and not bridged;
    // also when many readings share a pixel and the plot samples them.
    void aGapIsAGap_data()
    {
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("gapFrom");
        QTest::addColumn<int>("gapTo");
        QTest::newRow("few readings") << 30 << 10 << 19;
        QTest::newRow("sampled: a day at 0,8 s with a half-hour outage")
            << 108'000 << 50'000 << 52'250;
    }
    void aGapIsAGap()
    {
        QFETCH(int, readings);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        HandClockRecord clock;
        const qint64 stepMs = readings > 1000 ? 800 : 1000;
        for (int i = 0; i < readings; ++i)
            clock.Add(kNightMs + i * stepMs,
                      i >= gapFrom && i <= gapTo ? kGap : 5.0 + (i % 3) * 0.01);

        TrendWindow window(clock.readings, nullptr);
        window.resize(900, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetFollowing(false);
        QCustomPlot& plot = window.Plot();
        const double first = double(kNightMs) / 1000.0;
        const double step = double(stepMs) / 1000.0;
        plot.xAxis->setRange(first - step, first + readings * step);
        plot.yAxis->setRange(-1, 10);

        QCOMPARE(plot.graph(0)->data()->size(), readings);
        const double gapStart = first + gapFrom * step;
        const double gapEnd = first + gapTo * step;
        // Inside the outage (a pixel's margin from its readings at either side) nothing is drawn.
        const double pixel = plot.xAxis->range().size() / plot.axisRect()->width();
        QCOMPARE(ColumnsWithLine(plot, gapStart + 2 * pixel, gapEnd - 2 * pixel), 0);
        // Where readings were, the line is there in every column.
        const double before = gapStart - step;
        QVERIFY(before - first > 4 * pixel);
        const int drawnBefore = ColumnsWithLine(plot, first + pixel, before - pixel);
        QCOMPARE(drawnBefore, int(std::floor(plot.xAxis->coordToPixel(before - pixel))) -
                                  int(std::ceil(plot.xAxis->coordToPixel(first + pixel))) + 1);
    }

    void followSpansSetTheVisibleRange_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<double>("span"); // seconds shown
        QTest::newRow("1 min") << 1 << 60.0;
        QTest::newRow("5 min") << 5 << 300.0;
        QTest::newRow("15 min") << 15 << 900.0;
        QTest::newRow("60 min") << 60 << 3600.0;
        QTest::newRow("whole run") << 0 << 2 * 3600.0;
    }
    void followSpansSetTheVisibleRange()
    {
        QFETCH(int, minutes);
        QFETCH(double, span);
        HandClockRecord clock;
        for (int i = 0; i <= 720; ++i) // two hours, a reading every 10 s
            clock.Add(kNightMs + i * 10'000, 10.0 + i * 0.01);

        TrendWindow window(clock.readings, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetFollowSpanMinutes(minutes);
        QVERIFY(window.Following());
        const QCPRange shown = window.Plot().xAxis->range();
        const double last = double(kNightMs + 720 * 10'000) / 1000.0;
        // The last span in view, the right edge a tenth of it ahead of the newest reading.
        QCOMPARE(shown.lower, last - span);
        QCOMPARE(shown.upper, last + span / 10);
        // The values in view fill the value axis.
        const QCPRange values = window.Plot().yAxis->range();
        QVERIFY(values.contains(17.2));
        QVERIFY(values.contains(17.2 - span / 10.0 * 0.01 + 0.005));

        // A new reading short of the right edge leaves the view where it is...
        clock.Add(kNightMs + 720 * 10'000 + 1000, 17.2);
        QCOMPARE(window.Plot().xAxis->range(), shown);
        // ...one past it moves the view on.
        const qint64 beyondMs = kNightMs + 720 * 10'000 + qint64(span * 100.0) + 1000;
        clock.Add(beyondMs, 17.21);
        const double beyond = double(beyondMs) / 1000.0;
        const double lower = minutes ? beyond - span : double(kNightMs) / 1000.0;
        QCOMPARE(window.Plot().xAxis->range().lower, lower);
        QCOMPARE(window.Plot().xAxis->range().upper, beyond + (beyond - lower) / 10);
        QVERIFY(window.Following());
    }

    // Between the view's jumps a reading draws only the readings again, not the axes, grid and
    // labels; one outside the values in view refits the value axis.
    void aReadingInViewRedrawsOnlyTheReadings()
    {
        ShownTrend trend;
        HandClockRecord& clock = trend.clock;
        QVERIFY(QTest::qWaitForWindowExposed(trend.window.get()));
        QCustomPlot& plot = trend.window->Plot();
        QTest::qWait(0);
        const QCPRange shownTimes = plot.xAxis->range();
        const QCPRange shownValues = plot.yAxis->range();
        QSignalSpy fullReplots(&plot, &QCustomPlot::afterReplot);

        const qint64 newMs = ShownTrend::kLastMs + 20'000;
        clock.Add(newMs, 5.05);
        QTest::qWait(0);
        QCOMPARE(fullReplots.count(), 0);
        QCOMPARE(plot.xAxis->range(), shownTimes);
        QCOMPARE(plot.yAxis->range(), shownValues);
        // The new stretch of the curve is on screen all the same: in the window's backing store,
        // which keeps what was painted, not in a fresh rendering of the plot.
        const int column =
            int(std::lround(plot.xAxis->coordToPixel(double(newMs - 10'000) / 1000.0)));
        QTRY_VERIFY(LineOnScreenAt(plot, column));

        clock.Add(newMs + 800, 9.0);
        QTest::qWait(0);
        QCOMPARE(fullReplots.count(), 1);
        QCOMPARE(plot.xAxis->range(), shownTimes);
        QVERIFY(plot.yAxis->range().contains(9.0));
        QVERIFY(plot.yAxis->range().contains(5.0));
        // A reading that goes on rising has room to do so before the axis is fitted again.
        clock.Add(newMs + 1600, 9.5);
        clock.Add(newMs + 2400, 9.9);
        QTest::qWait(0);
        QCOMPARE(fullReplots.count(), 1);
        QVERIFY(plot.yAxis->range().contains(9.9));
    }

    // What the readings' strips leave in the plot is what drawing it whole gives, pixel for
    // pixel: the line, a gap, the status band changing colour, the tracer at the newest.
    void readingsDrawnInTheirStripsAreTheWholeDrawing()
    {
        ShownTrend trend;
        HandClockRecord& clock = trend.clock;
        QVERIFY(QTest::qWaitForWindowExposed(trend.window.get()));
        QCustomPlot& plot = trend.window->Plot();
        QTest::qWait(0);
        QSignalSpy fullReplots(&plot, &QCustomPlot::afterReplot);
        const ReadingStatus statuses[] = {ReadingStatus::Normal, ReadingStatus::Threshold1,
                                          ReadingStatus::Threshold2, ReadingStatus::Normal};
        qint64 at = ShownTrend::kLastMs;
        for (int i = 0; i < 12; ++i) {
            at += 800;
            clock.Add(at, i == 5 ? kGap : 5.02 + (i % 3) * 0.03, statuses[i % 4]);
            QTest::qWait(0);
        }
        QCOMPARE(fullReplots.count(), 0);
        const QImage strips = plot.grab().toImage();
        plot.replot();
        QCOMPARE(plot.grab().toImage(), strips);
    }

    void zoomingByHandStopsFollowing()
    {
        HandClockRecord clock;
        for (int i = 0; i < 100; ++i)
            clock.Add(kNightMs + i * 800, 3.0);
        TrendWindow window(clock.readings, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.Following());
        QCustomPlot& plot = window.Plot();
        const QPointF centre = plot.axisRect()->rect().center();
        QWheelEvent wheel(centre, plot.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&plot, &wheel);
        QVERIFY(!window.Following());
        const QCPRange zoomed = plot.xAxis->range();
        clock.Add(kNightMs + 100 * 800, 3.0);
        QCOMPARE(plot.xAxis->range(), zoomed);
        window.SetFollowing(true);
        QCOMPARE(plot.xAxis->range().upper, double(kNightMs + 100 * 800) / 1000.0 + 30.0);
    }

    // Closed, the window keeps no copy; shown again it has every reading, those that came
    // meanwhile too.
    void closingLosesNothing()
    {
        HandClockRecord clock;
        for (int i = 0; i < 50; ++i)
            clock.Add(kNightMs + i * 800, i % 7 ? double(i) : kGap);
        TrendWindow window(clock.readings, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.Plot().graph(0)->data()->size(), 50);
        window.close();
        QCOMPARE(window.Plot().graph(0)->data()->size(), 0);
        for (int i = 50; i < 80; ++i)
            clock.Add(kNightMs + i * 800, double(i));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto data = window.Plot().graph(0)->data();
        QCOMPARE(data->size(), 80);
        for (int i = 0; i < 80; ++i) {
            const QCPGraphData& point = *(data->constBegin() + i);
            QCOMPARE(qint64(std::llround(point.key * 1000.0)), kNightMs + i * 800);
            if (i < 50 && i % 7 == 0)
                QVERIFY(std::isnan(point.value));
            else
                QCOMPARE(point.value, double(i));
        }
    }

    void settledReadingLabel_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("slope"); // % НКПР a second
        QTest::addColumn<QString>("text");
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        QTest::newRow("flat") << russian << 0.0 << "Показание установилось";
        QTest::newRow("rising") << russian << 0.0175 << "Показание меняется: +0,35 за 20 с";
        QTest::newRow("falling, point locale") << QLocale(QLocale::English, QLocale::UnitedStates)
                                               << -0.05 << "Показание меняется: -1.00 за 20 с";
    }
    void settledReadingLabel()
    {
        QFETCH(QLocale, locale);
        QFETCH(double, slope);
        QFETCH(QString, text);
        HandClockRecord clock;
        SettledReadingLabel label(clock.record);
        label.setLocale(locale);
        QCOMPARE(label.text(), QStringLiteral("Недостаточно данных"));
        for (int second = 0; second <= 20; ++second)
            clock.Add(kNightMs + second * 1000, 10.0 + slope * second);
        QCOMPARE(label.text(), text);
        // A lost reading starts the judgement over.
        clock.Add(kNightMs + 21'000, kGap);
        QCOMPARE(label.text(), QStringLiteral("Недостаточно данных"));
    }

    // A screen reader reads the verdict, in the label's name and as its description, and is
    // told when it changes; another detector's record judged from then on.
    void verdictReachesScreenReaders()
    {
        HandClockRecord clock;
        SettledReadingLabel label(clock.record);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&label);
        QVERIFY(reader);
        QCOMPARE(reader->text(QAccessible::Description), QStringLiteral("Недостаточно данных"));
        QCOMPARE(reader->text(QAccessible::Name),
                 QStringLiteral("Установление показания: Недостаточно данных"));

        const QList<QAccessible::Event> announced = Announced(&label, [&] {
            for (int second = 0; second <= 20; ++second)
                clock.Add(kNightMs + second * 1000, 10.0);
        });
        QCOMPARE(reader->text(QAccessible::Description), QStringLiteral("Показание установилось"));
        QCOMPARE(reader->text(QAccessible::Name),
                 QStringLiteral("Установление показания: Показание установилось"));
        // Told once, when it changed, not at every reading.
        QCOMPARE(announced, (QList<QAccessible::Event>{QAccessible::NameChanged,
                                                       QAccessible::DescriptionChanged}));

        DetectorReadings& readings = clock.readings;
        readings.SetCurrent({QStringLiteral("COM1 (/dev/ttyUSB0)"), 5});
        label.SetRecord(readings.Current());
        QCOMPARE(reader->text(QAccessible::Description), QStringLiteral("Недостаточно данных"));
    }

    // A verdict that changes with every reading lays nothing out again around the label, and
    // every text fits it.
    void verdictChangesLayNothingOut()
    {
        HandClockRecord clock;
        QWidget box;
        auto* layout = new QHBoxLayout(&box);
        auto* label = new SettledReadingLabel(clock.record, &box);
        layout->addWidget(label);
        layout->addStretch(1);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCoreApplication::processEvents();
        EventCount requests(box, QEvent::LayoutRequest);
        QStringList texts;
        for (int second = 0; second <= 40; ++second) {
            // Rising ever faster: a new change at every reading.
            clock.Add(kNightMs + second * 1000, 10.0 + second * second * 0.5);
            QCoreApplication::processEvents();
            texts << label->text();
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <=
                         label->contentsRect().width(),
                     qPrintable(label->text()));
        }
        texts.removeDuplicates();
        QVERIFY(texts.size() > 20);
        QCOMPARE(requests.count, 0);
    }

    void ruleIsSetInTheWindow()
    {
        HandClockRecord clock;
        for (int second = 0; second <= 20; ++second)
            clock.Add(kNightMs + second * 1000, 10.0 + (second % 2) * 0.3);
        TrendWindow window(clock.readings, nullptr);
        auto* verdict = window.findChild<SettledReadingLabel*>();
        QVERIFY(verdict);
        QVERIFY(verdict->text().startsWith(QStringLiteral("Показание меняется")));
        window.findChild<QDoubleSpinBox*>(QStringLiteral("ruleAbsolute"))->setValue(0.3);
        QCOMPARE(clock.record.Rule().absoluteTolerance, 0.3);
        QCOMPARE(verdict->text(), QStringLiteral("Показание установилось"));
        window.findChild<QSpinBox*>(QStringLiteral("ruleWindow"))->setValue(30);
        QCOMPARE(clock.record.Rule().windowSeconds, 30.0);
        QCOMPARE(verdict->text(), QStringLiteral("Недостаточно данных"));
    }
};

QTEST_MAIN(TestTrendWindow)
#include "tst_trend_window.moc"
