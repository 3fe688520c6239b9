// What the concentration record takes from each kind of exchange report.

#include "app/trend/detector_readings.h"
#include "app/trend/reading_feed.h"
#include "app/trend/reading_record.h"
#include "protocol/bcd_value.h"

#include <QTest>

#include <cmath>

using namespace olvenor;

// The data table carries its values in QVariant, which has to know these types: the command and
// the result are columns of their own, and a decoded reply travels inside the reply column. The
// macro has to stand at global scope, with full type names, before the first use.
Q_DECLARE_METATYPE(olvenor::Command)
Q_DECLARE_METATYPE(olvenor::ExchangeReport::Result)
Q_DECLARE_METATYPE(olvenor::ReadingStatus)
Q_DECLARE_METATYPE(olvenor::DecodedReply)

namespace {

using Result = ExchangeReport::Result;

ConcentrationReading Concentration(double value)
{
    // The value goes through the device's BCD form, so the feed has to decode it as it would a
    // real reply.
    return {FloatToBcd(value)};
}

// The record as letters: a reading's value, "gap", then the last reading's status and the
// thresholds known ("-" for none).
QString Described(const ReadingRecord& record)
{
    QStringList points;
    const ReadingStore& store = record.Store();
    // ValueAt is asked for readings alone, as a gap has no number to show. QString::number keeps
    // six significant digits, which is just enough for the 12.3456 used below.
    for (std::size_t i = 0; i < store.Size(); ++i)
        points << (store.At(i).IsGap() ? QStringLiteral("gap") : QString::number(store.ValueAt(i)));
    const auto Threshold = [&](int n) {
        const std::optional<double> value = record.Threshold(n);
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    // The status is that of the last point even when it is a gap; an empty record counts as
    // Unknown.
    const ReadingStatus last =
        store.Empty() ? ReadingStatus::Unknown : store.At(store.Size() - 1).status;
    // The arguments fill the literal before the points are joined to it. A reading of 5, then a
    // gap, with threshold 1 at 7 gives "5 gap | status N | thresholds 7 -", N being the number of
    // the status.
    return points.join(u' ') + QStringLiteral(" | status %1 | thresholds %2 %3")
                                   .arg(int(last))
                                   .arg(Threshold(1), Threshold(2));
}

} // namespace

// The first test feeds one report at a time into a fresh record with a known start, one row for
// each kind of command and result. The second sends a series of reports through one feed while the
// current detector changes, and checks which record each of them reached. Both compare records in
// the text form made by Described, so a row shows readings, gaps, status and thresholds at once,
// including those that must not change.
class ReadingFeedTest : public QObject {
    Q_OBJECT

private slots:
    // Each report after a record holding the reading 5 (status unknown) and threshold 1 at 7.
    void takesWhatEachReportSays_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QVariant>("reply");   // a DecodedReply, or nothing
        QTest::addColumn<double>("valueSent"); // NaN: none
        QTest::addColumn<QString>("record");

        const double none = std::nan("");
        // Taking a DecodedReply makes the particular reading convert first, so the variant holds
        // the type that the test asks back from it.
        const auto Reply = [](DecodedReply reply) { return QVariant::fromValue(reply); };
        // The expected texts take the numbers from the enum itself, so they still hold if its
        // values are reordered.
        const int normal = int(ReadingStatus::Normal);
        const int unknown = int(ReadingStatus::Unknown);

        // A new reading starts with the status unknown: the data reply carries a concentration and
        // says nothing of the status.
        QTest::newRow("data reply: its concentration")
            << Command::DataPoll << Result::Replied << Reply(Concentration(12.3456)) << none
            << QStringLiteral("5 12.3456 | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("data time-out: a gap")
            << Command::DataPoll << Result::NoReply << QVariant() << none
            << QStringLiteral("5 gap | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("data reply with a bad CRC: a gap")
            << Command::DataPoll << Result::BadReply << QVariant() << none
            << QStringLiteral("5 gap | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("data poll refused: a gap")
            << Command::DataPoll << Result::Refused << QVariant() << none
            << QStringLiteral("5 gap | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("data reply that cannot be read: a gap")
            << Command::DataPoll << Result::Undecodable << QVariant() << none
            << QStringLiteral("5 gap | status %1 | thresholds 7 -").arg(unknown);
        // The exchange itself succeeded, so here the value alone decides: digits that give no
        // number count as a lost reading.
        QTest::newRow("data reply whose digits overflow: a gap")
            << Command::DataPoll << Result::Replied
            << Reply(ConcentrationReading{{{0x00, 0xFF, 0xFF, 0xFF}}}) << none
            << QStringLiteral("5 gap | status %1 | thresholds 7 -").arg(unknown);
        // A status reply adds no point; it marks the reading already there, so the record still
        // has the single 5.
        QTest::newRow("status: normal")
            << Command::Status << Result::Replied << Reply(StatusReading{0, StatusKind::Normal})
            << none << QStringLiteral("5 | status %1 | thresholds 7 -").arg(normal);
        QTest::newRow("status: threshold 1")
            << Command::Status << Result::Replied
            << Reply(StatusReading{1, StatusKind::Threshold1Exceeded}) << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(int(ReadingStatus::Threshold1));
        QTest::newRow("status: threshold 2")
            << Command::Status << Result::Replied
            << Reply(StatusReading{3, StatusKind::Threshold2Exceeded}) << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(int(ReadingStatus::Threshold2));
        QTest::newRow("status: break")
            << Command::Status << Result::Replied
            << Reply(StatusReading{4, StatusKind::SensorBreak}) << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(int(ReadingStatus::Break));
        // Unlike a lost data poll, a lost status leaves no gap.
        QTest::newRow("status lost: stays unknown")
            << Command::Status << Result::NoReply << QVariant() << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("thresholds read")
            << Command::ReadThresholds << Result::Replied
            << Reply(ThresholdsReading{FloatToBcd(7.5), FloatToBcd(12)}) << none
            << QStringLiteral("5 | status %1 | thresholds 7.5 12").arg(unknown);
        // Each threshold is judged on its own: the 8 replaces the 7 although the other cannot be
        // read.
        QTest::newRow("thresholds read, the second unreadable")
            << Command::ReadThresholds << Result::Replied
            << Reply(ThresholdsReading{FloatToBcd(8), BcdValue{{0x00, 0xFF, 0xFF, 0xFF}}}) << none
            << QStringLiteral("5 | status %1 | thresholds 8 -").arg(unknown);
        // A failed read leaves what was known before, here the 7 from the start.
        QTest::newRow("thresholds not answered")
            << Command::ReadThresholds << Result::NoReply << QVariant() << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        // An acknowledgement carries no value, so the new threshold can come only from what was
        // sent.
        QTest::newRow("threshold 1 written and acknowledged: the value sent")
            << Command::WriteThreshold1 << Result::Replied << Reply(Acknowledgement{}) << 9.25
            << QStringLiteral("5 | status %1 | thresholds 9.25 -").arg(unknown);
        QTest::newRow("threshold 2 written and acknowledged")
            << Command::WriteThreshold2 << Result::Replied << Reply(Acknowledgement{}) << 15.5
            << QStringLiteral("5 | status %1 | thresholds 7 15.5").arg(unknown);
        // Without a reply nobody knows whether the detector took the 15.5, so it must not appear
        // in the record.
        QTest::newRow("threshold 2 written, no reply: not known")
            << Command::WriteThreshold2 << Result::NoReply << QVariant() << 15.5
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        // The 9.25 was sent but not accepted, so the earlier 7 still stands.
        QTest::newRow("threshold 1 written, refused: unchanged")
            << Command::WriteThreshold1 << Result::Refused << QVariant() << 9.25
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("threshold 1 written, bad reply: unchanged")
            << Command::WriteThreshold1 << Result::BadReply << QVariant() << 9.25
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        // The command is acknowledged and has a value sent, as a threshold write does, yet that 0
        // must become neither a reading nor a threshold.
        QTest::newRow("zero correction: nothing")
            << Command::ZeroCorrection << Result::Replied << Reply(Acknowledgement{}) << 0.0
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
        QTest::newRow("checksum: nothing")
            << Command::Checksum << Result::NoReply << QVariant() << none
            << QStringLiteral("5 | status %1 | thresholds 7 -").arg(unknown);
    }
    void takesWhatEachReportSays()
    {
        QFETCH(Command, command);
        QFETCH(Result, result);
        QFETCH(QVariant, reply);
        QFETCH(double, valueSent);
        QFETCH(QString, record);

        qint64 now = 1'765'800'000'000;
        DetectorReadings detectors({QStringLiteral("COM1"), 1});
        // The clock reads the variable by reference, so moving it on below moves the record's time
        // too, with no real waiting.
        detectors.SetClock([&] { return now; });
        ReadingRecord& readings = detectors.Current();
        // The start that the rows count on: one reading without a status, and threshold 1 known
        // while threshold 2 is not.
        readings.AddValue(5);
        readings.SetThreshold(1, 7);
        // The report comes 800 ms after the reading, so a point it adds has a later time.
        now += 800;

        ExchangeReport report;
        report.command = command;
        report.address = 1;
        report.result = result;
        // An empty variant leaves the report without a reply, as after a time-out; the NaN below
        // does the same for the value sent.
        if (reply.isValid())
            report.reply = reply.value<DecodedReply>();
        if (!std::isnan(valueSent))
            report.valueSent = valueSent;
        ReadingFeed feed(detectors);
        feed.ExchangeEnded(report);
        QCOMPARE(Described(readings), record);
        // The report's address is that of the current detector, so no second record may appear.
        QCOMPARE(detectors.Count(), 1);
    }

    // A report goes to the record of the detector its request went to, on the current line,
    // whatever detector requests go to by then; a request to every detector to none.
    void eachDetectorHasItsOwnRecord()
    {
        DetectorReadings detectors({QStringLiteral("COM1 (/dev/ttyUSB0)"), 1});
        ReadingFeed feed(detectors);
        // Feeds a successful reply from the given address on whatever line is current at that
        // moment; the report itself names no line.
        const auto report = [&](std::uint8_t address, Command command, DecodedReply reply) {
            ExchangeReport r;
            r.command = command;
            r.address = address;
            r.result = Result::Replied;
            r.reply = reply;
            feed.ExchangeEnded(r);
        };
        report(1, Command::DataPoll, Concentration(3));
        // Leaving address 1 puts a gap in its record, so the late reply below makes it "3 gap 4".
        detectors.SetCurrent({QStringLiteral("COM1 (/dev/ttyUSB0)"), 5});
        report(1, Command::DataPoll, Concentration(4)); // in flight when the address changed
        report(5, Command::DataPoll, Concentration(40));
        report(5, Command::ReadThresholds, ThresholdsReading{FloatToBcd(20), FloatToBcd(30)});
        // Address 0 speaks to every detector at once, so it must open no record; the count of
        // three below would show one.
        report(0, Command::AssignAddress, Acknowledgement{});
        // The same address on another line is another detector. The change also ends the "40"
        // record with a gap.
        detectors.SetCurrent({QStringLiteral("COM2 (/dev/ttyUSB1)"), 5});
        report(5, Command::DataPoll, Concentration(9));

        // Address 1 and address 5 on the first line, then address 5 on the second, in the order
        // they were first used.
        QCOMPARE(detectors.Count(), 3);
        const QString unknown = QString::number(int(ReadingStatus::Unknown));
        // The detector left is not followed from then on: a gap.
        QCOMPARE(Described(detectors.At(0)),
                 QStringLiteral("3 gap 4 | status %1 | thresholds - -").arg(unknown));
        QCOMPARE(Described(detectors.At(1)),
                 QStringLiteral("40 gap | status %1 | thresholds 20 30").arg(unknown));
        // The thresholds 20 and 30 stay with address 5 of the first line and are not carried over
        // to its namesake.
        QCOMPARE(Described(detectors.At(2)),
                 QStringLiteral("9 | status %1 | thresholds - -").arg(unknown));
        QCOMPARE(detectors.KeyAt(2).line, QStringLiteral("COM2 (/dev/ttyUSB1)"));
    }
};

// The records and the feed need no widgets, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(ReadingFeedTest)
#include "tst_reading_feed.moc"
