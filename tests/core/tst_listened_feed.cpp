// The overview fed from what a listener heard of another master's exchanges: each detector's
// reading and status as it answered the master, a request it left unanswered or answered badly
// flagged at once, and the flag gone with its next answer.

#include "core/round/line_overview.h"
#include "core/round/listened_feed.h"
#include "engine/line_listener.h"

#include <QTest>

using namespace olvenor;

namespace {

using Line = QList<std::pair<int, QByteArray>>;

std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// The line as a listener hears it: frames written with the gaps between them, in milliseconds.
std::vector<HeardRecord> Heard(const Line& line)
{
    LineListener listener(ListeningTiming{.silence = 3646, .reply = 100'000}, ",");
    std::vector<HeardRecord> records;
    std::int64_t now = 1'000'000;
    for (const auto& [gapMs, frame] : line) {
        now += gapMs * 1000;
        listener.Heard(Bytes(QByteArray::fromHex(frame)), now, records);
    }
    listener.Finish(now + 1'000'000, records);
    return records;
}

} // namespace

class ListenedFeedTest : public QObject {
    Q_OBJECT

private slots:
    void feedsTheOverview_data()
    {
        QTest::addColumn<Line>("line");
        QTest::addColumn<QStringList>("rows");
        // Address 3: data 8,4 and status threshold 1; 17 asked and silent.
        QTest::newRow("reading, status, a silent detector")
            << Line{{0, "030300000002C5E9"},    {10, "030304010000 84D86C"},
                    {10, "030300230001 7422"},  {10, "0303020001 0044"},
                    {10, "110300000002C69B"},   {200, "030300000002C5E9"},
                    {10, "030304010000 84D86C"}}
            << QStringList{"3: 8.4 порог1 ок", "17: — — нет ответа: не отвечает мастеру"};
        QTest::newRow("a bad CRC and a refusal are no answers; the next answer clears it")
            << Line{{0, "030300000002C5E9"},  {10, "030304010000 84D86D"},
                    {20, "110300000002C69B"}, {10, "118302 C134"},
                    {20, "030300000002C5E9"}, {10, "030304010000 84D86C"}}
            << QStringList{"3: 8.4 — ок", "17: — — нет ответа: мастеру: исключение 02: нет "
                                          "регистра"};
    }

    void feedsTheOverview()
    {
        QFETCH(Line, line);
        QFETCH(QStringList, rows);
        LineOverview overview;
        const QDateTime wall = QDateTime::currentDateTime();
        FeedFromListening(Heard(line), overview, [&wall](std::int64_t microseconds) {
            return wall.addMSecs(microseconds / 1000);
        });
        QStringList told;
        for (const OverviewRow& row : overview.Rows()) {
            QString text = QString::number(row.detector.address) + ": ";
            text += row.concentration ? QString::number(*row.concentration) : QStringLiteral("—");
            text += QLatin1Char(' ');
            text += !row.status                                          ? QStringLiteral("—")
                    : row.status->kind == StatusKind::Threshold1Exceeded ? QStringLiteral("порог1")
                                                                         : QStringLiteral("статус");
            text += row.failedLastTurn ? QStringLiteral(" нет ответа: ") + row.failure
                                       : QStringLiteral(" ок");
            told << text;
            if (row.concentration)
                QCOMPARE(row.answeredAt.isValid(), true);
        }
        QCOMPARE(told, rows);
    }
};

QTEST_GUILESS_MAIN(ListenedFeedTest)
#include "tst_listened_feed.moc"
