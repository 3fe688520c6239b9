/*
 * Checks the store of timed readings: points and gaps kept in time order, search by time, and
 * neighbouring points of equal status grouped into runs. For the runs, Played turns a string of
 * letters into calls of AddValue, AddGap and SetLastStatus; their order matters, since a status
 * applies to the point added last. The other tests call the store directly. Each store is local to
 * its test function, so rows share no state.
 */
#include "readings/reading_store.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace olvenor;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the letter that StatusOf reads back, so results compare with the letters of a history.
// Without a default the compiler can warn about a status added later; Unknown leaves the switch
// and ends at U.
char StatusLetter(ReadingStatus status)
{
    switch (status) {
    case ReadingStatus::Normal:
        return 'N';
    case ReadingStatus::Threshold1:
        return '1';
    case ReadingStatus::Threshold2:
        return '2';
    case ReadingStatus::Break:
        return 'B';
    case ReadingStatus::Unknown:
        break;
    }
    return 'U';
}

// Letters not listed, U among them, become Unknown, so a mistyped history letter raises no error
// here. toLatin1 gives 0 for a character outside Latin-1, which ends there too.
ReadingStatus StatusOf(QChar letter)
{
    switch (letter.toLatin1()) {
    case 'N':
        return ReadingStatus::Normal;
    case '1':
        return ReadingStatus::Threshold1;
    case '2':
        return ReadingStatus::Threshold2;
    case 'B':
        return ReadingStatus::Break;
    default:
        return ReadingStatus::Unknown;
    }
}

// Plays a poll history written as letters: v a reading, g a gap, N/1/2/B/U the status read
// after it. Point i is taken at i seconds.
ReadingStore Played(const QString& history)
{
    ReadingStore store;
    for (const QChar step : history) {
        // The clock follows the number of points, not of letters: a status adds no point and takes
        // no time. "vNgvN" gives 10 at 0 s with N, a gap at 1 s and 12 at 2 s with N.
        const auto timeMs = static_cast<std::int64_t>(store.Size()) * 1000;
        if (step == u'v')
            store.AddValue(timeMs, 10.0 + double(store.Size()));
        else if (step == u'g')
            store.AddGap(timeMs);
        else
            store.SetLastStatus(StatusOf(step));
    }
    return store;
}

} // namespace

class TestReadingStore : public QObject {
    Q_OBJECT

private slots:
    void keepsPointsAndGaps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("gap");
        QTest::newRow("reading") << 12.3456 << false;
        QTest::newRow("zero is a reading, not a gap") << 0.0 << false;
        QTest::newRow("negative reading") << -0.25 << false;
        // AddValue turns numbers that are not finite into gaps; the point still takes its place
        // and keeps its time.
        QTest::newRow("NaN is a gap") << kNaN << true;
        QTest::newRow("infinity is a gap") << std::numeric_limits<double>::infinity() << true;
        QTest::newRow("minus infinity is a gap")
            << -std::numeric_limits<double>::infinity() << true;
    }
    void keepsPointsAndGaps()
    {
        QFETCH(double, value);
        QFETCH(bool, gap);
        ReadingStore store;
        // The row's value sits between a plain reading and a gap, so damage to a neighbour shows.
        // The times need more than 32 bits and are not whole seconds, so narrowing or rounding
        // them would fail.
        store.AddValue(1'765'800'000'123, 1.5);
        store.AddValue(1'765'800'000'900, value);
        store.AddGap(1'765'800'001'700);
        QCOMPARE(store.Size(), std::size_t(3));
        const Reading middle = store.At(1);
        QCOMPARE(middle.timeMs, std::int64_t(1'765'800'000'900));
        QCOMPARE(middle.IsGap(), gap);
        if (!gap)
            QCOMPARE(middle.value, value);
        QCOMPARE(store.At(0).value, 1.5);
        QVERIFY(store.At(2).IsGap());
        QCOMPARE(store.At(2).timeMs, std::int64_t(1'765'800'001'700));
    }

    void timeNeverGoesBack_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("later") << qint64(1000) << qint64(1800) << qint64(1800);
        QTest::newRow("same time") << qint64(1000) << qint64(1000) << qint64(1000);
        // A point earlier than the one before it takes that point's time: 400 after 1000 is stored
        // as 1000. Searching by time makes sense only while times do not decrease.
        QTest::newRow("clock set back: held at the last time")
            << qint64(1000) << qint64(400) << qint64(1000);
        QTest::newRow("before 1970") << qint64(-5000) << qint64(-4200) << qint64(-4200);
        // Times are held within plus or minus kTimeLimitMs. The next row starts from the smallest
        // qint64, which has no positive counterpart, so a clamp that negates it first would
        // overflow.
        QTest::newRow("far future clamped") << qint64(0) << std::numeric_limits<qint64>::max()
                                            << qint64(ReadingStore::kTimeLimitMs);
        QTest::newRow("far past clamped")
            << std::numeric_limits<qint64>::min() << qint64(-ReadingStore::kTimeLimitMs)
            << qint64(-ReadingStore::kTimeLimitMs);
    }
    void timeNeverGoesBack()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        QFETCH(qint64, stored);
        ReadingStore store;
        store.AddValue(first, 1.0);
        store.SetLastStatus(ReadingStatus::Threshold2);
        store.AddGap(second);
        QCOMPARE(store.TimeAt(1), stored);
        QVERIFY(store.TimeAt(0) <= store.TimeAt(1));
        // The status byte shares the word with the time: neither spills into the other.
        QCOMPARE(store.At(0).status, ReadingStatus::Threshold2);
        QCOMPARE(store.At(1).status, ReadingStatus::Unknown);
    }

    void findsTimeRanges_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("atOrAfter");
        QTest::addColumn<int>("after");
        // Points at 100, 200, 200, 300 ms.
        QTest::newRow("before all") << qint64(50) << 0 << 0;
        QTest::newRow("on the first") << qint64(100) << 0 << 1;
        QTest::newRow("between") << qint64(150) << 1 << 1;
        // The two searches bound a half-open range: 200 gives 1 and 3, covering points 1 and 2,
        // the gap included. A time between points gives one index twice, an empty range, and a
        // time past the last gives 4, the size.
        QTest::newRow("on a repeated time") << qint64(200) << 1 << 3;
        QTest::newRow("on the last") << qint64(300) << 3 << 4;
        QTest::newRow("after all") << qint64(301) << 4 << 4;
    }
    void findsTimeRanges()
    {
        QFETCH(qint64, time);
        QFETCH(int, atOrAfter);
        QFETCH(int, after);
        ReadingStore store;
        store.AddValue(100, 1);
        store.AddValue(200, 2);
        store.AddGap(200);
        store.AddValue(300, 3);
        QCOMPARE(store.FirstAtOrAfter(time), std::size_t(atOrAfter));
        QCOMPARE(store.FirstAfter(time), std::size_t(after));
    }

    void emptyStoreFindsNothing()
    {
        const ReadingStore store;
        QCOMPARE(store.FirstAtOrAfter(0), std::size_t(0));
        QCOMPARE(store.FirstAfter(0), std::size_t(0));
        QVERIFY(store.StatusRuns().empty());
    }

    // Across many storage blocks: every point where it was put, found by its time.
    void manyPoints()
    {
        ReadingStore store;
        constexpr std::size_t kCount = 200'000;
        for (std::size_t i = 0; i < kCount; ++i) {
            const auto time = static_cast<std::int64_t>(i) * 800;
            if (i % 97 == 0)
                store.AddGap(time);
            else
                store.AddValue(time, double(i) / 8.0);
        }
        QCOMPARE(store.Size(), kCount);
        // The value 9700 is 97 * 100 and so the one gap in this sample. Times are 800 ms apart
        // without repeats, so FirstAfter, asked one millisecond before a point, must land on that
        // point.
        for (const std::size_t i : {std::size_t(1), std::size_t(31), std::size_t(32),
                                    std::size_t(9700), std::size_t(12345), kCount - 1}) {
            QCOMPARE(store.FirstAtOrAfter(static_cast<std::int64_t>(i) * 800), i);
            QCOMPARE(store.FirstAfter(static_cast<std::int64_t>(i) * 800 - 1), i);
            QCOMPARE(store.At(i).IsGap(), i % 97 == 0);
            if (i % 97)
                QCOMPARE(store.ValueAt(i), double(i) / 8.0);
        }
        std::size_t visited = 0;
        std::int64_t previous = -1;
        bool ordered = true;
        // The end lies 5 past the size and must be cut off there, leaving 1000 visits. The order
        // goes into a flag because QVERIFY inside the lambda would return from the lambda alone
        // and the loop would go on.
        store.ForEach(kCount - 1000, kCount + 5, [&](const Reading& r) {
            ordered = ordered && r.timeMs > previous;
            previous = r.timeMs;
            ++visited;
        });
        QCOMPARE(visited, std::size_t(1000));
        QVERIFY(ordered);
    }

    void statusRuns_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("statuses"); // each point's status
        QTest::addColumn<QString>("runs");     // first index and status of each run

        QTest::newRow("nothing yet") << ""
                                     << ""
                                     << "";
        QTest::newRow("status before any reading is dropped") << "N"
                                                              << ""
                                                              << "";
        QTest::newRow("reading without its status") << "v"
                                                    << "U"
                                                    << "0U";
        // A new point starts as Unknown in a run of its own. Each N then joins it to the run
        // before, so three readings end as the single run 0N.
        QTest::newRow("steady normal") << "vNvNvN"
                                       << "NNN"
                                       << "0N";
        QTest::newRow("next reading waits for its status") << "vNvNv"
                                                           << "NNU"
                                                           << "0N 2U";
        // Each run is an index followed by its letter: "11" starts at point 1 with Threshold1,
        // "31" at point 3 with the same status. Coming back to a status opens a new run, since
        // runs join neighbours alone.
        QTest::newRow("threshold crossed and back") << "vNv1v2v1vN"
                                                    << "N121N"
                                                    << "0N 11 22 31 4N";
        QTest::newRow("a gap has no status") << "vNgvN"
                                             << "NUN"
                                             << "0N 1U 2N";
        QTest::newRow("status after a gap is dropped") << "vNgB"
                                                       << "NU"
                                                       << "0N 1U";
        QTest::newRow("status read twice: the later holds") << "vNv1B"
                                                            << "NB"
                                                            << "0N 1B";
        QTest::newRow("break then lost status") << "vBvvN"
                                                << "BUN"
                                                << "0B 1U 2N";
        // The two readings form the run 0U; N splits it into 0U 1N, and U on the same point has to
        // merge them again, or two neighbouring runs would share a status.
        QTest::newRow("status set back to unknown joins the run before") << "vvNU"
                                                                         << "UU"
                                                                         << "0U";
    }
    void statusRuns()
    {
        QFETCH(QString, history);
        QFETCH(QString, statuses);
        QFETCH(QString, runs);
        const ReadingStore store = Played(history);

        QString seen;
        for (std::size_t i = 0; i < store.Size(); ++i)
            seen += QLatin1Char(StatusLetter(store.At(i).status));
        QCOMPARE(seen, statuses);

        QStringList runText;
        for (const StatusRun& run : store.StatusRuns())
            runText << QString::number(run.first) + QLatin1Char(StatusLetter(run.status));
        QCOMPARE(runText.join(u' '), runs);

        // The runs say the same as the points, and no two runs in a row share a status.
        for (std::size_t i = 0; i < store.Size(); ++i)
            QCOMPARE(store.StatusRuns()[store.RunOf(i)].status, store.At(i).status);
        // Starting at 1 skips an empty list or a single run, and avoids size() - 1, which would
        // wrap around on an empty list.
        for (std::size_t r = 1; r < store.StatusRuns().size(); ++r)
            QVERIFY(store.StatusRuns()[r].status != store.StatusRuns()[r - 1].status);
    }
};

QTEST_GUILESS_MAIN(TestReadingStore)
#include "tst_reading_store.moc"
