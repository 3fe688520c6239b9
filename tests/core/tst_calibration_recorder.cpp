/*
 * Plays hand-made exchange reports into a CalibrationRecorder and checks the calibration records
 * that reach its store. RecorderRig joins the recorder to a store in a temporary folder, with a
 * write function that can act as a full disk and a clock that the tests move. Play feeds one
 * report and insists that it raises no write fault, so the tests that expect a fault call
 * ExchangeEnded themselves. Results are read back through the store, while Waiting and Owed show
 * what the recorder still holds. The line is set before the first report, since records carry its
 * port and device.
 */
#include "core/recording/calibration_recorder.h"

#include "protocol/bcd_value.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cerrno>

#include <unistd.h>

using namespace olvenor;

namespace {

using Result = ExchangeReport::Result;

ExchangeReport Report(Command command, int address, Result result,
                      std::optional<double> valueSent = {}, std::optional<DecodedReply> reply = {})
{
    return {command, std::uint8_t(address), result, valueSent, reply};
}

// The concentration passes through packed decimal, as in a real reply, so the recorder has to turn
// it back into a double itself.
ExchangeReport Reading(int address, double concentration)
{
    return Report(Command::DataPoll, address, Result::Replied, {},
                  ConcentrationReading{FloatToBcd(concentration)});
}

// As the engine reports it: the value as it went out in packed decimal.
ExchangeReport Acknowledged(Command command, int address, double value)
{
    return Report(command, address, Result::Replied, BcdToFloat(FloatToBcd(value)),
                  Acknowledgement{});
}

// The order of the members matters: the folder and the disk flag exist before the store that uses
// them, and the store and the clock before the recorder. Both lambdas hold this, so a rig must
// stay where it was built.
struct RecorderRig {
    QTemporaryDir dir;
    bool diskFull = false;
    CalibrationStore store{dir.path(), [this](int fd, const char* data, std::size_t size) {
                               // Fails the way write(2) does on a full disk, with -1 and errno
                               // set. The casts give both returns one type, which the lambda needs
                               // to deduce its own.
                               if (!diskFull)
                                   return static_cast<long long>(::write(fd, data, size));
                               errno = ENOSPC;
                               return -1LL;
                           }};
    // A fixed start at a fixed offset of three hours east of UTC, so the expected times do not
    // depend on the machine's clock or zone.
    QDateTime now{QDate(2026, 12, 16), QTime(10, 0), QTimeZone(3 * 3600)};
    CalibrationRecorder recorder{store, [this] { return now; }};

    RecorderRig() { recorder.SetLine(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0")); }
    void Play(const ExchangeReport& report)
    {
        // A failed check returns only from Play, not from the test that called it; the test is
        // still marked as failed. The clock moves after the report, so the first report played is
        // stamped 10:00:00, the second 10:00:01.
        QVERIFY(!recorder.ExchangeEnded(report));
        now = now.addSecs(1);
    }
    QList<CalibrationRecord> Records() const { return store.Read().records; }
};

} // namespace

class CalibrationRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void spanRecordedBeforeAndAfter();
    void zeroWithNothingReadBefore();
    void onlyAcknowledgedCorrectionsMakeRecords();
    void readingsOfAnotherDetectorDoNotCount();
    void recordsFollowTheirDetector_data();
    void recordsFollowTheirDetector();
    void unwritableStoreIsReported();
    void recordTheDiskDidNotTakeIsWrittenOnceItDoes_data();
    void recordTheDiskDidNotTakeIsWrittenOnceItDoes();
    void correctionsWhileOwingKeepTheirOrder();
};

void CalibrationRecorderTest::spanRecordedBeforeAndAfter()
{
    RecorderRig rig;
    rig.Play(Report(Command::Checksum, 1, Result::Replied, {},
                    ChecksumReading{{0x5C, 0x81, 0xE0, 0x37}}));
    rig.Play(Reading(1, 8.4));
    rig.Play(Acknowledged(Command::SpanCorrection, 1, 42.8));
    QList<CalibrationRecord> records = rig.Records();
    QCOMPARE(records.size(), 1); // on disk as soon as it is acknowledged
    QCOMPARE(records.front().after, std::nullopt);
    // The record is stored but not finished: it waits for a reading after the correction.
    QVERIFY(!rig.recorder.Waiting().empty());

    rig.Play(Report(Command::DataPoll, 1, Result::NoReply)); // a lost poll is no reading
    // A good reply, but with no concentration in it, so it must not complete the record.
    rig.Play(Report(Command::Status, 1, Result::Replied, {}, StatusReading{}));
    rig.Play(Reading(1, 42.8));
    rig.Play(Reading(1, 42.7)); // only the first reading after it counts
    records = rig.Records();
    QCOMPARE(records.size(), 1);
    const CalibrationRecord& record = records.front();
    // The time of the acknowledgement: the checksum came at 10:00:00, the reading at 10:00:01 and
    // the correction at 10:00:02. Completing the record later leaves this time alone.
    QCOMPARE(record.time, QDateTime(QDate(2026, 12, 16), QTime(10, 0, 2), QTimeZone(3 * 3600)));
    QCOMPARE(record.port, QStringLiteral("COM1"));
    QCOMPARE(record.device, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(record.address, QStringLiteral("1"));
    QCOMPARE(record.checksum, QStringLiteral("5C81E037"));
    QCOMPARE(record.kind, CalibrationKind::Span);
    // Compared with == because QCOMPARE of two doubles is fuzzy and would let a tiny conversion
    // error pass.
    QVERIFY(record.sent == 42.8); // exactly, as the window shows it
    QCOMPARE(record.before, std::optional(8.4));
    QCOMPARE(record.after, std::optional(42.8)); // not 42.800000000000004
    QVERIFY(rig.recorder.Waiting().empty());
}

void CalibrationRecorderTest::zeroWithNothingReadBefore()
{
    RecorderRig rig;
    rig.Play(Acknowledged(Command::ZeroCorrection, 5, 0));
    const CalibrationRecord record = rig.Records().front();
    QCOMPARE(record.kind, CalibrationKind::Zero);
    QCOMPARE(record.address, QStringLiteral("5"));
    QCOMPARE(record.checksum, QString());
    // No reading is kept apart from a reading of 0, which would be a believable value here.
    QCOMPARE(record.before, std::nullopt);
    QCOMPARE(record.sent, 0.0);
}

void CalibrationRecorderTest::onlyAcknowledgedCorrectionsMakeRecords()
{
    RecorderRig rig;
    rig.Play(Reading(1, 8.4));
    rig.Play(Report(Command::SpanCorrection, 1, Result::BadReply, 42.8));
    rig.Play(Report(Command::ZeroCorrection, 1, Result::NoReply, 0.0));
    rig.Play(Report(Command::SpanCorrection, 1, Result::Refused, 42.8));
    // Acknowledged, but not a correction: the command has to fit as well as the result.
    rig.Play(Acknowledged(Command::WriteThreshold1, 1, 7));
    QVERIFY(rig.Records().isEmpty());
}

void CalibrationRecorderTest::readingsOfAnotherDetectorDoNotCount()
{
    RecorderRig rig;
    rig.Play(Reading(2, 3.0)); // the operator changed the address since
    rig.Play(Report(Command::Checksum, 2, Result::Replied, {}, ChecksumReading{{1, 2, 3, 4}}));
    rig.Play(Acknowledged(Command::SpanCorrection, 1, 42.8));
    // Arrives after the correction, but from address 2, so the record of address 1 goes on
    // waiting.
    rig.Play(Reading(2, 9.0));
    CalibrationRecord record = rig.Records().front();
    QCOMPARE(record.before, std::nullopt);
    QCOMPARE(record.checksum, QString());
    QCOMPARE(record.after, std::nullopt);
    // The reading of address 2 has not used up the wait, so this one still completes the same
    // record.
    rig.Play(Reading(1, 42.5));
    QCOMPARE(rig.Records().front().after, std::optional(42.5));
}

void CalibrationRecorderTest::recordsFollowTheirDetector_data()
{
    // Steps: "line DEVICE" (COM1 moved to it), "read ADDRESS VALUE", "checksum ADDRESS HEX",
    // "zero ADDRESS", "span ADDRESS". A record, newest first: device, address, checksum,
    // before, after ("-": none).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("records");

    // The checksum and 3.3 came from ttyUSB0, so the correction on ttyUSB1 has neither, although
    // the port name and address are the same.
    QTest::newRow("another device behind the name before the correction")
        << QStringList{"line /dev/ttyUSB0",
                       "checksum 1 AABBCCDD",
                       "read 1 3.3",
                       "line /dev/ttyUSB1",
                       "zero 1",
                       "read 1 0.1"}
        << QStringList{"/dev/ttyUSB1 1 - - 0.1"};
    // 7.7 is read at the same address but on ttyUSB1, so it is passed over; 0.2 completes the
    // record once the line is back on ttyUSB0.
    QTest::newRow("another device behind the name after the correction")
        << QStringList{"line /dev/ttyUSB0", "read 1 3.3",        "zero 1",    "line /dev/ttyUSB1",
                       "read 1 7.7",        "line /dev/ttyUSB0", "read 1 0.2"}
        << QStringList{"/dev/ttyUSB0 1 - 3.3 0.2"};
    // Both records wait at once and the address decides: 0.1 goes to the older record, of address
    // 1, not to the newest. With no line step, the device is the one the rig starts with.
    QTest::newRow("two detectors corrected before either is read")
        << QStringList{"read 1 3.3", "read 2 4.4", "zero 1", "zero 2", "read 1 0.1", "read 2 0.2"}
        << QStringList{"/dev/ttyUSB0 2 - 4.4 0.2", "/dev/ttyUSB0 1 - 3.3 0.1"};
    QTest::newRow("each detector's checksum")
        << QStringList{"checksum 1 11111111", "checksum 2 22222222", "span 1", "span 2"}
        << QStringList{"/dev/ttyUSB0 2 22222222 - -", "/dev/ttyUSB0 1 11111111 - -"};
}

void CalibrationRecorderTest::recordsFollowTheirDetector()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, records);
    RecorderRig rig;
    for (const QString& step : steps) {
        const QStringList word = step.split(QLatin1Char(' '));
        // For a line step the second word is a device path, so this gives 0, which that branch
        // does not use.
        const int address = word.value(1).toInt();
        if (word[0] == QLatin1String("line")) {
            // Goes past Play, as it is no exchange; the clock stays where it is.
            rig.recorder.SetLine(QStringLiteral("COM1"), word[1]);
        } else if (word[0] == QLatin1String("read")) {
            rig.Play(Reading(address, word[2].toDouble()));
        } else if (word[0] == QLatin1String("checksum")) {
            const QByteArray hex = QByteArray::fromHex(word[2].toLatin1());
            ChecksumReading checksum;
            // Checked before the copy, which takes as many bytes as the checksum holds whatever
            // the step supplied.
            QCOMPARE(std::size_t(hex.size()), checksum.bytes.size());
            std::copy_n(hex.begin(), checksum.bytes.size(), checksum.bytes.begin());
            rig.Play(Report(Command::Checksum, address, Result::Replied, {}, checksum));
        } else {
            // Any word not handled above lands here, and all but "zero" count as a span. The value
            // 42.8 serves both, since the rows do not compare what was sent.
            rig.Play(Acknowledged(word[0] == QLatin1String("zero") ? Command::ZeroCorrection
                                                                   : Command::SpanCorrection,
                                  address, 42.8));
        }
    }
    const auto text = [](const std::optional<double>& value) {
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    QStringList written;
    for (const CalibrationRecord& record : rig.Records())
        written << QStringList{record.device, record.address,
                               record.checksum.isEmpty() ? QStringLiteral("-") : record.checksum,
                               text(record.before), text(record.after)}
                       .join(QLatin1Char(' '));
    QCOMPARE(written, records);
}

void CalibrationRecorderTest::unwritableStoreIsReported()
{
    RecorderRig rig;
    // With a folder at that path the file cannot be opened for writing, so the fault comes without
    // the rig's full disk.
    QVERIFY(QDir().mkpath(rig.store.Path())); // a folder where the file belongs
    const std::optional<WriteFault> fault =
        rig.recorder.ExchangeEnded(Acknowledged(Command::SpanCorrection, 1, 42.8));
    QVERIFY(fault);
    QCOMPARE(fault->path, rig.store.Path());
    QVERIFY(!rig.recorder.Waiting().empty()); // completed and written again with its reading after
}

void CalibrationRecorderTest::recordTheDiskDidNotTakeIsWrittenOnceItDoes_data()
{
    QTest::addColumn<bool>("fullAtAcknowledgement");
    QTest::addColumn<bool>("fullAtReadingAfter");

    // The acknowledgement reports the fault, and the reading after it finds room and writes the
    // completed record, so nothing is owed by then.
    QTest::newRow("full at the acknowledgement") << true << false;
    QTest::newRow("full at the reading after") << false << true;
    // The second failure returns no fault, which keeps the count at 1, but the record stays owed
    // until the disk has room.
    QTest::newRow("full at both: told once") << true << true;
}

// A full disk loses no record: what the file did not take is written after a later exchange,
// whole, and the operator is told once.
void CalibrationRecorderTest::recordTheDiskDidNotTakeIsWrittenOnceItDoes()
{
    QFETCH(bool, fullAtAcknowledgement);
    QFETCH(bool, fullAtReadingAfter);

    RecorderRig rig;
    rig.Play(Reading(1, 0.2));
    int faults = 0;
    rig.diskFull = fullAtAcknowledgement;
    faults += rig.recorder.ExchangeEnded(Acknowledged(Command::SpanCorrection, 1, 42.8)) ? 1 : 0;
    rig.diskFull = fullAtReadingAfter;
    faults += rig.recorder.ExchangeEnded(Reading(1, 42.5)) ? 1 : 0;
    QCOMPARE(faults, 1);
    QCOMPARE(rig.recorder.Owed().empty(), !fullAtReadingAfter);
    rig.diskFull = false;
    // Carries no reading and concerns no correction, yet it is enough to have the owed record
    // written. Play also checks that this raises no fault.
    rig.Play(Report(Command::Status, 1, Result::NoReply)); // any exchange
    QVERIFY(rig.recorder.Owed().empty());

    const CalibrationStore::Contents contents = rig.store.Read();
    // No partial line is left behind, and a record stored first without its reading and then with
    // it reads back as one.
    QCOMPARE(contents.unreadable, 0);
    QCOMPARE(contents.records.size(), 1);
    const CalibrationRecord& record = contents.records.front();
    QCOMPARE(record.kind, CalibrationKind::Span);
    QCOMPARE(record.sent, 42.8);
    QCOMPARE(record.before, std::optional(0.2));
    QCOMPARE(record.after, std::optional(42.5));
}

// A second correction while the first is owed: both reach the file, in their order.
void CalibrationRecorderTest::correctionsWhileOwingKeepTheirOrder()
{
    RecorderRig rig;
    rig.diskFull = true;
    QVERIFY(rig.recorder.ExchangeEnded(Acknowledged(Command::SpanCorrection, 1, 42.8)));
    // Fails too, but quietly, because the operator was already told of the full disk by the first
    // correction.
    QVERIFY(!rig.recorder.ExchangeEnded(Acknowledged(Command::ZeroCorrection, 1, 0)));
    QCOMPARE(rig.recorder.Owed().size(), std::size_t(2));
    rig.diskFull = false;
    rig.Play(Reading(1, 0.1));
    const QList<CalibrationRecord> records = rig.Records(); // newest first
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].kind, CalibrationKind::Zero);
    QCOMPARE(records[0].after, std::optional(0.1));
    QCOMPARE(records[1].kind, CalibrationKind::Span);
    // The zero correction came before any reading, so 0.1 belongs to it alone and the span keeps
    // no reading after.
    QCOMPARE(records[1].after, std::nullopt);
}

QTEST_GUILESS_MAIN(CalibrationRecorderTest)
#include "tst_calibration_recorder.moc"
