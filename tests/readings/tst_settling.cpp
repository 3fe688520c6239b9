/*
 * Checks how a history of readings is judged settled, changing or too short to tell, and how the
 * verdict is put into words. Flat, Series and Noise build the points, StoreOf turns them into a
 * ReadingStore, and JudgeSettling looks back over the window that ends at the given time. The
 * expected change is the last reading used minus the first. The wording is tested on verdicts
 * filled in by hand, apart from the judging.
 */
#include "readings/settling.h"

#include <QList>
#include <QPointF>
#include <QTest>

#include <cmath>
#include <limits>

using namespace olvenor;

// Lets the enum serve as a table column and in QFETCH. It has to stand at global scope, outside
// any namespace, and before the first such use.
Q_DECLARE_METATYPE(olvenor::Settling)

namespace {

// Readings as (seconds from kEpochMs, value); NaN is a gap.
using Points = QList<QPointF>;

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kEpochMs = 1'765'800'000'000; // a day in December 2025

ReadingStore StoreOf(const Points& points)
{
    ReadingStore store;
    for (const QPointF& p : points) {
        const auto time = kEpochMs + std::llround(p.x() * 1000.0);
        if (std::isnan(p.y()))
            store.AddGap(time);
        else
            store.AddValue(time, p.y());
    }
    return store;
}

// One reading a second from `from` to `to` seconds inclusive, each value from the function.
template <class Value> Points Series(int from, int to, Value value)
{
    Points points;
    for (int t = from; t <= to; ++t)
        points << QPointF(t, value(t));
    return points;
}

Points Flat(int from, int to, double value)
{
    return Series(from, to, [=](int) { return value; });
}

// Alternates mean - deviation, mean + deviation: an even count keeps the mean exact.
Points Noise(int from, int to, double mean, double deviation)
{
    // Even seconds lie low and odd ones high, so Noise from 0 to 19 ends 2 * deviation above its
    // start, the change the rows expect. With 21 readings of 5 ± 0,1 the mean would drop to about
    // 4,995 and the row on the edge would leave its band.
    return Series(from, to, [=](int t) { return t % 2 ? mean + deviation : mean - deviation; });
}

} // namespace

class TestSettling : public QObject {
    Q_OBJECT

private slots:
    void judges_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("now");    // seconds from the epoch of the points
        QTest::addColumn<double>("window"); // seconds
        QTest::addColumn<Settling>("state");
        QTest::addColumn<double>("change");
        QTest::addColumn<double>("span");

        const auto settled = Settling::Settled;
        const auto changing = Settling::Changing;
        const auto unknown = Settling::TooFewData;

        QTest::newRow("no reading") << Points() << 20.0 << 20.0 << unknown << 0.0 << 0.0;
        QTest::newRow("single reading")
            << Flat(20, 20, 5.0) << 20.0 << 20.0 << unknown << 0.0 << 0.0;
        QTest::newRow("flat for the whole window")
            << Flat(0, 20, 5.0) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        // The window starts at -0.5 s, and the reading at -1 shows that the value was already
        // followed by then. In the next row nothing precedes 1 s, so 19 of the 20 seconds are
        // known, too few to call it settled.
        QTest::newRow("flat, first reading a little before the window")
            << Flat(-1, 19, 5.0) << 19.5 << 20.0 << settled << 0.0 << 0.0;
        QTest::newRow("flat for less than the window: not yet known")
            << Flat(1, 20, 5.0) << 20.0 << 20.0 << unknown << 0.0 << 0.0;
        QTest::newRow("flat, shorter window")
            << Flat(10, 20, 5.0) << 20.0 << 10.0 << settled << 0.0 << 0.0;
        QTest::newRow("rising ramp") << Series(0, 20, [](int t) { return 10.0 + 0.0175 * t; })
                                     << 20.0 << 20.0 << changing << 0.35 << 20.0;
        QTest::newRow("falling ramp, older readings ignored")
            << Flat(-30, -1, 50.0) + Series(0, 20, [](int t) { return 40.0 - 0.5 * t; }) << 20.0
            << 20.0 << changing << -10.0 << 20.0;
        // Settled needs a whole window, changing does not: leaving the band within 8 s is enough,
        // and the span reports those 8 s.
        QTest::newRow("moving before a whole window was followed")
            << Series(0, 8, [](int t) { return 2.0 + 0.25 * t; }) << 8.0 << 20.0 << changing << 2.0
            << 8.0;
        QTest::newRow("noise inside the ±0,1 band")
            << Flat(0, 0, 5.0) + Noise(1, 20, 5.0, 0.09) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        QTest::newRow("noise outside the ±0,1 band")
            << Noise(0, 19, 5.0, 0.12) << 19.0 << 19.0 << changing << 0.24 << 19.0;
        // The band is the wider of 0,1 and 1 % of the mean: 0,5 at a mean of 50, so 0,45 fits and
        // 0,55 does not. At 5 the percentage gives 0,05 and the fixed 0,1 takes over. A deviation
        // equal to the band still counts as settled.
        QTest::newRow("noise inside ±1 % (wider than ±0,1)")
            << Noise(0, 19, 50.0, 0.45) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        // The span runs to the moment judged, not to the last reading: readings end at 19 s, yet
        // 20 s are expected.
        QTest::newRow("noise outside ±1 %")
            << Noise(0, 19, 50.0, 0.55) << 20.0 << 20.0 << changing << 1.1 << 20.0;
        QTest::newRow("±0,1 wider than ±1 %: exactly on its edge")
            << Noise(0, 19, 5.0, 0.1) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        QTest::newRow("±0,1 wider than ±1 %: just past its edge")
            << Noise(0, 19, 5.0, 0.1001) << 20.0 << 20.0 << changing << 0.2002 << 20.0;
        QTest::newRow("±1 % wider than ±0,1: exactly on its edge")
            << Noise(0, 19, 20.0, 0.2) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        QTest::newRow("±1 % wider than ±0,1: just past its edge")
            << Noise(0, 19, 20.0, 0.2002) << 20.0 << 20.0 << changing << 0.4004 << 20.0;
        // The percentage is taken of the mean's size: -20 gives 0,2, so 0,19 fits. A negative
        // result would leave the fixed 0,1 as the band and fail this row.
        QTest::newRow("±1 % of a negative mean")
            << Noise(0, 19, -20.0, 0.19) << 20.0 << 20.0 << settled << 0.0 << 0.0;
        QTest::newRow("gap inside the window: starts over")
            << Flat(0, 9, 5.0) + Points{{10, kGap}} + Flat(11, 20, 5.0) << 20.0 << 20.0 << unknown
            << 0.0 << 0.0;
        QTest::newRow("gap, then a whole window flat")
            << Flat(0, 9, 9.0) + Points{{10, kGap}} + Flat(11, 31, 5.0) << 31.0 << 20.0 << settled
            << 0.0 << 0.0;
        QTest::newRow("reading on both sides of a gap alike, still unknown")
            << Flat(0, 14, 5.0) + Points{{15, kGap}} + Flat(16, 20, 5.0) << 20.0 << 20.0 << unknown
            << 0.0 << 0.0;
        // The step from 1 to 9 falls across the gap. After it come two equal readings one second
        // apart, so no movement is seen and the history is too short to be settled.
        QTest::newRow("a jump across a gap is not a change seen")
            << Flat(0, 9, 1.0) + Points{{10, kGap}} + Flat(11, 12, 9.0) << 12.0 << 20.0 << unknown
            << 0.0 << 0.0;
        QTest::newRow("moving after a gap: the time since the gap")
            << Flat(0, 9, 1.0) + Points{{10, kGap}} + Series(11, 15, [](int t) { return 0.5 * t; })
            << 15.0 << 20.0 << changing << 2.0 << 4.0;
        QTest::newRow("last reading is a gap")
            << Flat(0, 20, 5.0) + Points{{21, kGap}} << 21.0 << 20.0 << unknown << 0.0 << 0.0;
        // Silence counts like a gap: 6 s since the last reading is too long, while the 1 s in the
        // noise rows is accepted. In the next row the hole from 5 to 11 s cuts the history the
        // same way.
        QTest::newRow("readings stopped coming (polling off)")
            << Flat(0, 20, 5.0) << 26.0 << 20.0 << unknown << 0.0 << 0.0;
        QTest::newRow("a hole longer than the spacing limit")
            << Flat(-10, 5, 5.0) + Flat(11, 20, 5.0) << 20.0 << 20.0 << unknown << 0.0 << 0.0;
        QTest::newRow("readings after the time judged are left out")
            << Flat(0, 20, 5.0) + Flat(21, 25, 8.0) << 20.0 << 20.0 << settled << 0.0 << 0.0;
    }
    void judges()
    {
        QFETCH(Points, points);
        QFETCH(double, now);
        QFETCH(double, window);
        QFETCH(Settling, state);
        QFETCH(double, change);
        QFETCH(double, span);

        SettlingRule rule;
        rule.windowSeconds = window;
        const SettlingVerdict verdict =
            JudgeSettling(StoreOf(points), kEpochMs + std::llround(now * 1000.0), rule);
        QCOMPARE(verdict.state, state);
        // Change and span are compared for a changing verdict alone; the zeros in the other rows
        // just fill the columns. The margin absorbs rounding in differences such as 10.35 - 10.
        if (state == Settling::Changing) {
            QVERIFY2(std::fabs(verdict.change - change) < 1e-9,
                     qPrintable(QString::number(verdict.change, 'g', 17)));
            QCOMPARE(verdict.spanSeconds, span);
        }
    }

    void tolerancesAreSettable_data()
    {
        QTest::addColumn<double>("relative");
        QTest::addColumn<double>("absolute");
        QTest::addColumn<Settling>("state");
        // Noise of ±0,3 around 10.
        QTest::newRow("defaults: changing") << 0.01 << 0.1 << Settling::Changing;
        QTest::newRow("±3 % takes it") << 0.03 << 0.1 << Settling::Settled;
        QTest::newRow("±0,3 takes it") << 0.01 << 0.3 << Settling::Settled;
        // The two tolerances are not added: 2 % of 10 and the fixed 0,2 both give 0,2, short of
        // the 0,3 needed, while their sum of 0,4 would cover it.
        QTest::newRow("both narrower") << 0.02 << 0.2 << Settling::Changing;
    }
    void tolerancesAreSettable()
    {
        QFETCH(double, relative);
        QFETCH(double, absolute);
        QFETCH(Settling, state);
        SettlingRule rule;
        rule.relativeTolerance = relative;
        rule.absoluteTolerance = absolute;
        const ReadingStore store = StoreOf(Noise(0, 19, 10.0, 0.3));
        QCOMPARE(JudgeSettling(store, kEpochMs + 20'000, rule).state, state);
    }

    void texts_data()
    {
        QTest::addColumn<Settling>("state");
        QTest::addColumn<double>("change");
        QTest::addColumn<double>("span");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("settled") << Settling::Settled << 0.0 << 0.0 << ","
                                 << "Показание установилось";
        QTest::newRow("rising") << Settling::Changing << 0.35 << 20.0 << ","
                                << "Показание меняется: +0,35 за 20 с";
        QTest::newRow("falling, rounded") << Settling::Changing << -1.234 << 20.0 << ","
                                          << "Показание меняется: -1,23 за 20 с";
        QTest::newRow("point separator") << Settling::Changing << 0.35 << 20.0 << "."
                                         << "Показание меняется: +0.35 за 20 с";
        // The sign is chosen after rounding: -0.001 becomes 0,00 and takes a plus, not a minus.
        // Such a verdict can arise when readings swing and end close to where they began.
        QTest::newRow("net change rounds to nothing") << Settling::Changing << -0.001 << 20.0 << ","
                                                      << "Показание меняется: +0,00 за 20 с";
        // Whole seconds are written without decimals, as in 20; a fraction is shown in tenths,
        // with the same separator as the change.
        QTest::newRow("partial span in tenths") << Settling::Changing << 2.0 << 7.5 << ","
                                                << "Показание меняется: +2,00 за 7,5 с";
        QTest::newRow("under a second") << Settling::Changing << 0.5 << 0.8 << ","
                                        << "Показание меняется: +0,50 за 0,8 с";
        QTest::newRow("too few data") << Settling::TooFewData << 0.0 << 0.0 << ","
                                      << "Недостаточно данных";
    }
    void texts()
    {
        QFETCH(Settling, state);
        QFETCH(double, change);
        QFETCH(double, span);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        SettlingVerdict verdict;
        verdict.state = state;
        verdict.change = change;
        verdict.spanSeconds = span;
        QCOMPARE(QString::fromStdString(SettlingText(verdict, separator.toStdString())), text);
    }
};

// Runs under QCoreApplication, so no display is needed. The include below brings in the moc output
// that Q_OBJECT requires for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettling)
#include "tst_settling.moc"
