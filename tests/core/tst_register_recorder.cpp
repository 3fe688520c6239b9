/*
 * Feeds a RegisterRecorder a scripted series of exchanges with gas detectors and checks which
 * register events come out. RecorderRig holds the recorder, a clock that it moves by hand and the
 * events gathered so far; each Play hands over one finished exchange and then advances the clock.
 * The recorder keeps state between exchanges: the last reading and checksum heard at an address,
 * and the corrections still waiting for a reading. The order of the calls is therefore part of
 * each test. The workplace must be set before the first exchange, since events take their site,
 * port, device and author from it.
 */
#include "core/recording/register_recorder.h"

#include "protocol/bcd_value.h"
#include "register/register_ids.h"

#include <QTest>
#include <QTimeZone>

using namespace olvenor;

namespace {

using Result = ExchangeReport::Result;

// The base for the builders below. Value and reply are left empty by default, as for an exchange
// that sent no value or got no answer. The address is narrowed to one byte, so it has to be from 0
// to 255.
ExchangeReport Report(Command command, int address, Result result,
                      std::optional<double> valueSent = {}, std::optional<DecodedReply> reply = {})
{
    return {command, std::uint8_t(address), result, valueSent, reply};
}

// The number passes through packed decimal, so the recorder has to convert it back just as it
// would for a detector's real answer.
ExchangeReport Reading(int address, double concentration)
{
    return Report(Command::DataPoll, address, Result::Replied, {},
                  ConcentrationReading{FloatToBcd(concentration)});
}

// The text must decode to at least as many bytes as the checksum holds, because copy_n reads that
// many without looking at the length. "5C81E037" gives the bytes 5C, 81, E0 and 37.
ExchangeReport Checksum(int address, const QString& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    ChecksumReading checksum;
    std::copy_n(bytes.begin(), checksum.bytes.size(), checksum.bytes.begin());
    return Report(Command::Checksum, address, Result::Replied, {}, checksum);
}

// As the engine reports it: the value as it went out in packed decimal.
ExchangeReport Acknowledged(Command command, int address, double value)
{
    return Report(command, address, Result::Replied, BcdToFloat(FloatToBcd(value)),
                  Acknowledgement{});
}

// The recorder's clock is a lambda that captures this rig and reads its "now". A copy of the rig
// would go on reading the original's clock, so each test builds its own and uses it in place.
struct RecorderRig {
    // A fixed date and a fixed offset of three hours, so expected times do not depend on the
    // machine's clock or time zone. The expiry dates further down are chosen around this day.
    QDateTime now{QDate(2026, 12, 16), QTime(10, 0), QTimeZone(3 * 3600)};
    RegisterRecorder recorder{[this] { return now; }};
    std::vector<RegisterEvent> events;

    RecorderRig() { Move(QStringLiteral("/dev/ttyUSB0")); }
    // Starts from the current workplace, so whatever is not set here, such as a chosen cylinder,
    // is kept. Leaving out the line puts the recorder back on "Линия 1". The ids are made from the
    // names, so moving back to the same names gives the same site and line again.
    void Move(const QString& device, const QString& line = QStringLiteral("Линия 1"))
    {
        Workplace workplace = recorder.CurrentWorkplace();
        workplace.site = SiteId(QStringLiteral("Котельная №3"));
        workplace.line = LineId(workplace.site, line);
        workplace.port = QStringLiteral("COM1");
        workplace.device = device;
        workplace.author = {QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                            QStringLiteral("olvenor 1.0")};
        recorder.SetWorkplace(workplace);
    }
    // One exchange may give no event, and those it gives are appended in order. The clock moves on
    // only afterwards, so the first exchange is stamped 10:00:00, the second 10:00:01 and so on.
    void Play(const ExchangeReport& report)
    {
        for (RegisterEvent& event : recorder.ExchangeEnded(report))
            events.push_back(std::move(event));
        now = now.addSecs(1);
    }
    QStringList Kinds() const
    {
        QStringList kinds;
        for (const RegisterEvent& event : events)
            kinds << event.kind;
        return kinds;
    }
};

} // namespace

class RegisterRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void spanWithItsReadingBeforeAndAfter();
    void onlyWhatTheDetectorAcknowledgedIsRecorded();
    void thresholdsAndChecksum();
    void correctionsFollowTheirDetector_data();
    void correctionsFollowTheirDetector();
    void theCylinderChosenIsTheSpanGasOnlyWhenItsValueWasSent_data();
    void theCylinderChosenIsTheSpanGasOnlyWhenItsValueWasSent();
    void assignmentMovesTheDetectorThatLastAnswered();
};

void RegisterRecorderTest::spanWithItsReadingBeforeAndAfter()
{
    RecorderRig rig;
    rig.Play(Checksum(1, QStringLiteral("5C81E037")));
    rig.Play(Reading(1, 8.4));
    rig.Play(Acknowledged(Command::SpanCorrection, 1, 42.8));
    // The plain reading of 8.4 gives no event of its own. It is only remembered, and shows up as
    // "before" in the correction.
    QCOMPARE(rig.Kinds(), (QStringList{"checksum_read", "span_correction"}));
    // Counts the corrections whose reading afterwards has not come yet.
    QCOMPARE(rig.recorder.Waiting(), 1u);
    rig.Play(Report(Command::DataPoll, 1, Result::NoReply)); // a lost poll is no reading
    // An answer from the same detector that carries no concentration must not end the wait either.
    rig.Play(Report(Command::Status, 1, Result::Replied, {}, StatusReading{}));
    rig.Play(Reading(1, 42.8));
    rig.Play(Reading(1, 42.7)); // only the first reading after it counts
    QCOMPARE(rig.Kinds(), (QStringList{"checksum_read", "span_correction", "correction_reading"}));

    const RegisterEvent& span = rig.events.at(1);
    // The span was the third exchange played, so two seconds had passed since 10:00:00.
    QCOMPARE(span.time, QDateTime(QDate(2026, 12, 16), QTime(10, 0, 2), QTimeZone(3 * 3600)));
    QCOMPARE(span.address, 1);
    QCOMPARE(span.port, QStringLiteral("COM1"));
    QCOMPARE(span.device, QStringLiteral("/dev/ttyUSB0"));
    // Other letter case and a doubled space must still give the same site id.
    QCOMPARE(span.site, SiteId(QStringLiteral("котельная  №3")));
    QCOMPARE(span.author.technician, QStringLiteral("Иванов"));
    // Compared with == because QCOMPARE allows doubles a small difference, which would hide a
    // conversion error in the last digits.
    QVERIFY(span.data.value("sent").toDouble() == 42.8); // exactly, as the window shows it
    QCOMPARE(span.data.value("before").toDouble(), 8.4);
    QCOMPARE(span.data.value("checksum").toString(), QStringLiteral("5C81E037"));
    const RegisterEvent& after = rig.events.at(2);
    // The reading points back to its correction by id, which is what ties the two events together
    // in the register.
    QCOMPARE(after.data.value("correction").toString(), span.id);
    QVERIFY(after.data.value("value").toDouble() == 42.8); // not 42.800000000000004
    QCOMPARE(rig.recorder.Waiting(), 0u);
}

// Covers the three ways an exchange can fail: a bad reply, no reply and a refusal. A value was
// sent in each of the failed commands, so the value alone must not lead to an event; the plain
// reading at the start must give none either.
void RegisterRecorderTest::onlyWhatTheDetectorAcknowledgedIsRecorded()
{
    RecorderRig rig;
    rig.Play(Reading(1, 8.4));
    rig.Play(Report(Command::SpanCorrection, 1, Result::BadReply, 42.8));
    rig.Play(Report(Command::ZeroCorrection, 1, Result::NoReply, 0.0));
    rig.Play(Report(Command::SpanCorrection, 1, Result::Refused, 42.8));
    rig.Play(Report(Command::WriteThreshold1, 1, Result::NoReply, 7));
    rig.Play(Report(Command::AssignAddress, 0, Result::NoReply, 5));
    QVERIFY(rig.events.empty());
}

void RegisterRecorderTest::thresholdsAndChecksum()
{
    RecorderRig rig;
    rig.Play(Acknowledged(Command::WriteThreshold1, 3, 7.5));
    rig.Play(Acknowledged(Command::WriteThreshold2, 3, 12));
    rig.Play(Report(Command::ReadThresholds, 3, Result::Replied, {},
                    ThresholdsReading{FloatToBcd(7.5), FloatToBcd(12)}));
    QCOMPARE(rig.Kinds(),
             (QStringList{"threshold_written", "threshold_written", "thresholds_read"}));
    // The whole object is compared, so an extra field would fail too. Both thresholds share one
    // kind of event, and the number inside tells them apart.
    QCOMPARE(rig.events.at(0).data, (QJsonObject{{"threshold", 1}, {"value", 7.5}}));
    QCOMPARE(rig.events.at(1).data, (QJsonObject{{"threshold", 2}, {"value", 12}}));
    QCOMPARE(rig.events.at(2).data, (QJsonObject{{"threshold1", 7.5}, {"threshold2", 12}}));
}

void RegisterRecorderTest::correctionsFollowTheirDetector_data()
{
    // Steps: "device DEVICE" (COM1 moved to it), "line NAME" (another line chosen), "read
    // ADDRESS VALUE", "checksum ADDRESS HEX", "zero ADDRESS". Each correction: its address,
    // checksum, before, and the reading after ("-": none).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("corrections");

    // The address is the same, but behind the new device it is another detector. The reading of
    // 3.3 and the checksum must not be carried over to it, hence "1 - -".
    QTest::newRow("another device behind the name before the correction")
        << QStringList{"checksum 1 AABBCCDD", "read 1 3.3", "device /dev/ttyUSB1", "zero 1",
                       "read 1 0.1"}
        << QStringList{"1 - - 0.1"};
    // While COM1 is on ttyUSB1, the 7.7 read at address 1 is from another detector and must not
    // end the wait. Back on ttyUSB0 the reading of 0.2 does, so the wait survives the change of
    // device.
    QTest::newRow("another device behind the name after the correction")
        << QStringList{"read 1 3.3",          "zero 1",    "device /dev/ttyUSB1", "read 1 7.7",
                       "device /dev/ttyUSB0", "read 1 0.2"}
        << QStringList{"1 - 3.3 0.2"};
    // The device is unchanged, yet another line means other detectors, so the 3.3 is dropped as
    // well.
    QTest::newRow("another line chosen")
        << QStringList{"read 1 3.3", "line Линия 2", "zero 1"} << QStringList{"1 - - -"};
    // Both corrections wait at once, and each must get the reading from its own address.
    QTest::newRow("two detectors corrected before either is read")
        << QStringList{"read 1 3.3", "read 2 4.4", "zero 1", "zero 2", "read 1 0.1", "read 2 0.2"}
        << QStringList{"1 - 3.3 0.1", "2 - 4.4 0.2"};
    QTest::newRow("each detector's checksum")
        << QStringList{"checksum 1 11111111", "checksum 2 22222222", "zero 1", "zero 2"}
        << QStringList{"1 11111111 - -", "2 22222222 - -"};
}

void RegisterRecorderTest::correctionsFollowTheirDetector()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, corrections);
    RecorderRig rig;
    for (const QString& step : steps) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        // Takes everything after the verb, so a line name with a space in it, such as "Линия 2",
        // stays whole.
        const QString rest = step.section(QLatin1Char(' '), 1);
        // Has meaning only for steps that begin with an address. For "device" and "line" the text
        // does not parse, toInt gives 0, and the value is not used.
        const int address = rest.section(QLatin1Char(' '), 0, 0).toInt();
        if (verb == QLatin1String("device"))
            rig.Move(rest);
        else if (verb == QLatin1String("line"))
            rig.Move(rig.recorder.CurrentWorkplace().device, rest);
        else if (verb == QLatin1String("read"))
            rig.Play(Reading(address, rest.section(QLatin1Char(' '), 1).toDouble()));
        else if (verb == QLatin1String("checksum"))
            rig.Play(Checksum(address, rest.section(QLatin1Char(' '), 1)));
        else
            rig.Play(Acknowledged(Command::ZeroCorrection, address, 0));
    }
    QStringList found;
    for (const RegisterEvent& event : rig.events) {
        // Checksum and reading events are passed over here; they count only through what they add
        // to a correction.
        if (event.Kind() != EventKind::ZeroCorrection)
            continue;
        QString after = QStringLiteral("-");
        // Looks for the reading by the correction's id and not by its position, since other events
        // may stand between the two.
        for (const RegisterEvent& reading : rig.events)
            if (reading.data.value("correction").toString() == event.id)
                after = QString::number(reading.data.value("value").toDouble());
        const QString checksum = event.data.value("checksum").toString();
        // Builds one line in the form used by the table: "1 - 3.3 0.2" is address 1, no checksum,
        // 3.3 before and 0.2 after. The address must be set, as it is read straight from the
        // optional.
        found << QStringLiteral("%1 %2 %3 %4")
                     .arg(*event.address)
                     .arg(checksum.isEmpty() ? QStringLiteral("-") : checksum,
                          event.data.contains("before")
                              ? QString::number(event.data.value("before").toDouble())
                              : QStringLiteral("-"),
                          after);
    }
    QCOMPARE(found, corrections);
}

// The cylinder in the test holds 50, and the rig's day is 16 December 2026. "named" says whether
// the event must mention the cylinder, "expired" whether it must be marked as out of date.
void RegisterRecorderTest::theCylinderChosenIsTheSpanGasOnlyWhenItsValueWasSent_data()
{
    QTest::addColumn<double>("sent");
    QTest::addColumn<QDate>("expiry");
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("expired");

    QTest::newRow("its value, in date") << 50.0 << QDate(2027, 1, 1) << true << false;
    // The expiry date itself still counts as in date; the mark appears from the day after, as the
    // next row shows.
    QTest::newRow("its value, on its last day") << 50.0 << QDate(2026, 12, 16) << true << false;
    QTest::newRow("its value, expired") << 50.0 << QDate(2026, 12, 15) << true << true;
    // 42.8 is not the cylinder's 50, so some other gas must have been used, and the event must not
    // name this cylinder.
    QTest::newRow("another value typed over it") << 42.8 << QDate(2027, 1, 1) << false << false;
}

void RegisterRecorderTest::theCylinderChosenIsTheSpanGasOnlyWhenItsValueWasSent()
{
    QFETCH(double, sent);
    QFETCH(QDate, expiry);
    QFETCH(bool, named);
    QFETCH(bool, expired);
    RecorderRig rig;
    // Taken from the recorder and handed back with only the cylinder added, so the site, line and
    // device set by the rig stay.
    Workplace workplace = rig.recorder.CurrentWorkplace();
    Cylinder cylinder;
    cylinder.id = NewRegisterId();
    cylinder.gas = QStringLiteral("CH4");
    cylinder.concentration = 50;
    cylinder.number = QStringLiteral("1234");
    cylinder.expiry = expiry;
    workplace.cylinder = cylinder;
    rig.recorder.SetWorkplace(workplace);
    rig.Play(Acknowledged(Command::SpanCorrection, 1, sent));
    // The value is set to the cylinder's own 50 on purpose, so that only the kind of command can
    // keep the cylinder out.
    rig.Play(Acknowledged(Command::ZeroCorrection, 1, 50)); // a zero never names a span gas
    // Bound after both calls to Play, because adding an event may move the vector's storage and
    // leave an earlier reference dangling.
    const QJsonObject& span = rig.events.at(0).data;
    QCOMPARE(span.contains("cylinder"), named);
    if (named) {
        // Reads the stored fields back into a cylinder, so the event must hold enough to rebuild
        // it in full, not just its number.
        QCOMPARE(CylinderFromFields(span.value("cylinder").toObject()), cylinder);
        QCOMPARE(span.value("cylinder_expired").toBool(), expired);
    }
    QVERIFY(!rig.events.at(1).data.contains("cylinder"));
}

void RegisterRecorderTest::assignmentMovesTheDetectorThatLastAnswered()
{
    RecorderRig rig;
    // The command goes out to address 0, with the new address as its value. With no detector heard
    // before it, the old address is unknown and "from" must be left out.
    rig.Play(Acknowledged(Command::AssignAddress, 0, 9)); // nobody heard yet
    QVERIFY(!rig.events.back().data.contains("from"));
    // Makes 5 the address that answered last, which is where "from" in the next assignment comes
    // from.
    rig.Play(Reading(5, 3.3));
    rig.Play(Acknowledged(Command::ZeroCorrection, 5, 0));
    rig.Play(Acknowledged(Command::AssignAddress, 0, 7));
    // Used only up to the next Play, which may move the vector's storage.
    const RegisterEvent& moved = rig.events.back();
    QCOMPARE(moved.Kind(), EventKind::AddressAssigned);
    QCOMPARE(moved.data, (QJsonObject{{"from", 5}, {"to", 7}}));
    // The event is filed under the new address, not under the 0 the command was sent to.
    QCOMPARE(moved.address, 7);
    // The correction waiting for its reading moved with it.
    rig.Play(Reading(7, 0.1));
    // The zero correction was made at address 5, yet the reading from address 7 completes it.
    QCOMPARE(rig.events.back().Kind(), EventKind::CorrectionReading);
    QCOMPARE(rig.events.back().address, 7);
}

QTEST_GUILESS_MAIN(RegisterRecorderTest)
#include "tst_register_recorder.moc"
