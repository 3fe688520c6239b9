// The site round's work against olvenor-sim's bus over a pseudo-terminal: the profile check
// lists what differs, the thresholds are written and read back, a refusal is told and the others
// go on, a stop ends between detectors, and a new detector is commissioned only onto a free
// address. Nothing ever goes to address 0 but the assignment.

#include "core/port/com_port.h"
#include "core/round/commissioning.h"
#include "core/round/line_overview.h"
#include "core/round/profile_check.h"
#include "core/round/round_values.h"
#include "core/round/threshold_write.h"
#include "core/session/transactions.h"

#include "testing/simulator_process.h"

#include <QElapsedTimer>
#include <QtTest>

#include <map>
#include <optional>
#include <stdexcept>

using namespace olvenor;
using namespace olvenor::testing;
using namespace std::chrono_literals;

namespace {

// Russian number format, with a decimal comma. It is passed to the text functions that take a
// locale and made the default for those that don't.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);
constexpr auto kReadTimeout = 200ms;
constexpr auto kWriteTimeout = 1000ms;

// Binds the name COM1 to the simulator's pseudo-terminal, so the port under test talks to the
// simulated bus.
PortMap MapOf(const QString& device)
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

// Returns at once if the condition already holds. Otherwise it checks about every 5 ms until the
// condition holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer waited;
    waited.start();
    // qWait keeps the event loop running. A plain sleep would hold back the signals and timers
    // that the condition depends on.
    while (!done() && waited.elapsed() < ms)
        QTest::qWait(5);
    // Asked once more because the last wait may have met the condition just as the time ran out.
    return done();
}

// A simulated bus and a port on it, with transactions as a lease has them.
struct Bus {
    // Members are initialised in the order they are declared below, so Start runs before Port is
    // asked for the device.
    explicit Bus(const QStringList& arguments)
        : sim(QStringLiteral(OLVENOR_SIM_PATH)), started(sim.Start(arguments)),
          port(MapOf(sim.Port()))
    {
        // A constructor cannot fail a test, so a failed start only leaves the port unopened. Each
        // test checks started before it uses the bus.
        if (started)
            port.OpenPort();
    }

    // Frames the simulator received that start so ("02 10" a write to 2, "00" any to 0).
    qsizetype Frames(const QString& prefix)
    {
        // The prefix is compared as text, so it must be written as the simulator lists frames:
        // two-digit bytes separated by single spaces.
        qsizetype count = 0;
        for (const QString& frame : sim.Received())
            count += frame.startsWith(prefix) ? 1 : 0;
        return count;
    }

    // The order of these members matters. The port needs the started simulator's device and the
    // transactions need the port, and destruction runs the other way round.
    SimulatorProcess sim;
    bool started;
    ComPort port;
    PortTransactions transactions{port};
};

// These are the values an unaltered simulated detector reports, so comparing one with this profile
// gives no deviations.
SiteProfile Profile()
{
    SiteProfile profile;
    profile.thresholds = ThresholdPair{7, 11};
    profile.checksum = QStringLiteral("5C81E037"); // the simulator's own
    return profile;
}

} // namespace

class SiteRoundTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. LogLine takes no locale, so the "6,5" expected from it
    // depends on this default.
    void initTestCase() { QLocale::setDefault(kRussian); }
    void addressesAWriteMayGoTo_data();
    void addressesAWriteMayGoTo();
    void checkListsEveryDeviation();
    void writeSetsThresholdsAndReadsThemBack();
    void stopEndsBetweenDetectors();
    void commissioningRefusesATakenAddress();
    void commissioningAssignsAndVerifies();
    void commissioningCancelledWritesNothing();
    void nextFreeAddress();
    void overviewFlags();
};

// The column taken says whether Start must accept the list. The address and first threshold of
// each row become the second target, after a valid one.
void SiteRoundTest::addressesAWriteMayGoTo_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<double>("threshold1");
    QTest::addColumn<bool>("taken");
    QTest::newRow("every detector (address 0)") << 0 << 7.0 << false;
    QTest::newRow("above 247") << 248 << 7.0 << false;
    QTest::newRow("a value it cannot hold") << 3 << 1234567.0 << false;
    // The test pairs this 12 with a second threshold of 11, so the order of the pair is wrong
    // although each number alone would fit.
    QTest::newRow("first above second") << 3 << 12.0 << false;
    // This row names detector 3, as the first target does, so a list that repeats an address is
    // accepted.
    QTest::newRow("a detector") << 3 << 7.0 << true;
}

void SiteRoundTest::addressesAWriteMayGoTo()
{
    QFETCH(int, address);
    QFETCH(double, threshold1);
    QFETCH(bool, taken);
    Bus bus({QStringLiteral("--bus"), QStringLiteral("3")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    ThresholdWrite write(bus.transactions, bus.port.Settings(), kWriteTimeout);
    QSignalSpy finished(&write, &ThresholdWrite::Finished);
    // The valid target comes first on purpose: if the list were checked only as it was worked
    // through, detector 3 would be written before the bad entry was met.
    const std::vector<ThresholdTarget> targets{{3, {7, 11}}, {address, {threshold1, 11}}};
    if (!taken) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, write.Start(targets));
        // Gives anything queued on the event loop time to go out. Without the wait, the zero below
        // would also pass for a send that was merely postponed.
        QTest::qWait(100);
        QCOMPARE(bus.transactions.Sent(), 0u); // not even the targets before it
        QVERIFY(!write.Running());
        return;
    }
    QVERIFY(write.Start(targets));
    // wait sees only signals emitted after it is called, so this relies on Start returning before
    // the run has finished.
    QVERIFY(finished.wait(10000));
    QCOMPARE(bus.Frames(QStringLiteral("00 ")), 0);
}

void SiteRoundTest::checkListsEveryDeviation()
{
    // One detector for each case: 1 matches the profile, 2 has a different first threshold, 3 a
    // different checksum, and 4 never answers.
    Bus bus({QStringLiteral("--bus"), QStringLiteral("1,2,3,4"), QStringLiteral("--threshold1"),
             QStringLiteral("2=9"), QStringLiteral("--checksum"), QStringLiteral("3=0B AD 0B AD"),
             QStringLiteral("--fault"), QStringLiteral("4=silent")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    ProfileCheck check(bus.transactions, bus.port.Settings(), kReadTimeout);
    // Keyed by address, so the order of results does not matter. Four entries at the end mean that
    // the silent detector was reported too.
    std::map<int, DetectorCheck> checked;
    connect(&check, &ProfileCheck::Checked, this,
            [&](const DetectorCheck& result) { checked[result.address] = result; });
    // Empty until the run ends, so waiting for it cannot confuse "still running" with one of the
    // RunEnd values.
    std::optional<RunEnd> end;
    connect(&check, &ProfileCheck::Finished, this, [&](RunEnd how) { end = how; });
    QVERIFY(check.Start({1, 2, 3, 4}));
    QVERIFY(WaitFor([&] { return end.has_value(); }));
    // A detector that does not answer counts as its own failure; the run as a whole still
    // completes.
    QCOMPARE(*end, RunEnd::Completed);
    QCOMPARE(checked.size(), 4u);

    // Joins the differences from the profile with the reads that failed. A value that was never
    // read gives no deviation, so detector 4 shows just its one failure.
    const auto deviations = [&](int address) {
        QStringList texts;
        for (const Deviation& deviation :
             Deviations(Profile(), {}, checked[address].read, kRussian))
            texts << DeviationText(deviation);
        return texts + checked[address].failures;
    };
    QCOMPARE(deviations(1), QStringList());
    QCOMPARE(deviations(2), QStringList{"ПОРОГ1 9 вместо 7"});
    QCOMPARE(deviations(3), QStringList{"контрольная сумма ПО 0BAD0BAD вместо 5C81E037"});
    QCOMPARE(deviations(4), QStringList{"пороги: нет ответа"});
    // Reads only; a silent detector is not asked twice.
    QCOMPARE(bus.Frames(QStringLiteral("04 03 00 35")), 0);
    // In a frame such as "01 03 00 ...", characters 3 and 4 are the second byte, the Modbus
    // function code; 03 reads registers.
    for (const QString& frame : bus.sim.Received())
        QVERIFY2(frame.mid(3, 2) == QLatin1String("03"), qPrintable(frame));
}

void SiteRoundTest::writeSetsThresholdsAndReadsThemBack()
{
    // Detector 2 refuses writes with code 4, which comes back below as "04" in the reason and in
    // the log line.
    Bus bus({QStringLiteral("--bus"), QStringLiteral("1,2,3"), QStringLiteral("--refuse"),
             QStringLiteral("2=4")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    ThresholdWrite write(bus.transactions, bus.port.Settings(), kWriteTimeout);
    std::map<int, ThresholdWriteResult> results;
    connect(&write, &ThresholdWrite::Written, this,
            [&](const ThresholdWriteResult& result) { results[result.address] = result; });
    // Exchanged reports single transactions, while Written gives the outcome for a whole detector,
    // so both are recorded.
    QList<StepAnswer> exchanged;
    connect(&write, &ThresholdWrite::Exchanged, this,
            [&](const StepAnswer& answer) { exchanged << answer; });
    std::optional<RunEnd> end;
    connect(&write, &ThresholdWrite::Finished, this, [&](RunEnd how) { end = how; });
    const ThresholdPair pair{6.5, 12};
    // The refusing detector stands in the middle, so a good result for 3 shows that the run went
    // on after the refusal.
    QVERIFY(write.Start({{1, pair}, {2, pair}, {3, pair}}));
    QVERIFY(WaitFor([&] { return end.has_value(); }));
    QCOMPARE(*end, RunEnd::Completed);

    for (int address : {1, 3}) {
        // QVERIFY leaves the test when it fails, so readBack is dereferenced only for a detector
        // whose write was done.
        QVERIFY(results[address].done);
        QCOMPARE(ThresholdText(results[address].readBack->threshold1, kRussian), "6,5");
        QCOMPARE(ThresholdText(results[address].readBack->threshold2, kRussian), "12");
    }
    QVERIFY(!results[2].done);
    QVERIFY2(results[2].reason.startsWith(QStringLiteral("ПОРОГ1: отказ датчика: 04")),
             qPrintable(results[2].reason));
    // The refusal met the first threshold, so neither of the two was accepted by this detector.
    QVERIFY(!results[2].firstAcknowledged);
    // The refused detector was not asked to take the second threshold.
    QCOMPARE(bus.Frames(QStringLiteral("02 10 00 20 00 03 06 00 04")), 0);
    QCOMPARE(bus.Frames(QStringLiteral("00 ")), 0);
    // What the journal and the register are told: each write as the engine would report it.
    int acknowledged = 0;
    for (const StepAnswer& answer : exchanged)
        if (answer.Good() && answer.command == Command::WriteThreshold2) {
            ++acknowledged;
            QCOMPARE(answer.Report().result, ExchangeReport::Result::Replied);
            QCOMPARE(*answer.Report().valueSent, 12.0);
        }
    // One for detector 1 and one for detector 3; detector 2 never got as far as its second
    // threshold.
    QCOMPARE(acknowledged, 2);
    const auto refused = std::find_if(exchanged.begin(), exchanged.end(), [](const StepAnswer& a) {
        return a.kind == StepAnswer::Kind::Refused;
    });
    // Must come before the dereference below, since find_if returns end when nothing was refused.
    QVERIFY(refused != exchanged.end());
    QCOMPARE(refused->LogLine(), QStringLiteral("Адрес 2: Установка ПОРОГ1 = 6,5 - отказ "
                                                "датчика: 04 (отказ устройства)"));
}

// Stop is called from inside the Exchanged signal, in the middle of a detector's steps, so the
// write has to accept it there and carry on to the end of that detector.
void SiteRoundTest::stopEndsBetweenDetectors()
{
    Bus bus({QStringLiteral("--bus"), QStringLiteral("1,2,3")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    ThresholdWrite write(bus.transactions, bus.port.Settings(), kWriteTimeout);
    // A list rather than a map, so a detector reported twice would show up in the count.
    QList<ThresholdWriteResult> results;
    connect(&write, &ThresholdWrite::Written, this,
            [&](const ThresholdWriteResult& result) { results << result; });
    std::optional<RunEnd> end;
    connect(&write, &ThresholdWrite::Finished, this, [&](RunEnd how) { end = how; });
    // Stopped once the first detector's first threshold has gone out.
    connect(&write, &ThresholdWrite::Exchanged, this, [&](const StepAnswer& answer) {
        if (answer.address == 1 && answer.command == Command::WriteThreshold1)
            write.Stop();
    });
    QVERIFY(write.Start({{1, {8, 13}}, {2, {8, 13}}, {3, {8, 13}}}));
    QVERIFY(WaitFor([&] { return end.has_value(); }));
    // The end is Stopped even though the one detector that was begun counts as done.
    QCOMPARE(*end, RunEnd::Stopped);
    // The detector under way was finished, both thresholds and the read back; no other asked.
    QCOMPARE(results.size(), 1);
    QVERIFY(results.front().done);
    QCOMPARE(bus.Frames(QStringLiteral("02 ")), 0);
    QCOMPARE(bus.Frames(QStringLiteral("03 ")), 0);
}

void SiteRoundTest::commissioningRefusesATakenAddress()
{
    Bus bus({QStringLiteral("--bus"), QStringLiteral("5")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    Commissioning commissioning(bus.transactions, bus.port.Settings(), kWriteTimeout);
    QSignalSpy free(&commissioning, &Commissioning::AddressFree);
    QSignalSpy finished(&commissioning, &Commissioning::Finished);
    // Start succeeds even for an occupied address. That is found out only by asking on the bus,
    // and it arrives later as the outcome.
    QVERIFY(commissioning.Start(5));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).value<Commissioning::Outcome>(),
             Commissioning::Outcome::AddressTaken);
    QVERIFY(finished.at(0).at(1).toString().contains(QStringLiteral("адрес 5 занят")));
    QCOMPARE(free.size(), 0);
    // Confirm after Finished must have no effect; the wait that follows would let a queued
    // assignment reach the bus and be counted.
    commissioning.Confirm(); // too late: nothing is sent
    QTest::qWait(100);
    QCOMPARE(bus.Frames(QStringLiteral("00 ")), 0);
}

void SiteRoundTest::commissioningAssignsAndVerifies()
{
    Bus bus({QStringLiteral("--bus"), QStringLiteral("1"), QStringLiteral("--concentration"),
             QStringLiteral("3.5")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    Commissioning commissioning(bus.transactions, bus.port.Settings(), kWriteTimeout);
    // Stands in for the operator's consent. Both ends live in one thread, so Confirm runs while
    // AddressFree is still being emitted.
    connect(&commissioning, &Commissioning::AddressFree, &commissioning, &Commissioning::Confirm);
    QSignalSpy finished(&commissioning, &Commissioning::Finished);
    QVERIFY(commissioning.Start(4));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).value<Commissioning::Outcome>(),
             Commissioning::Outcome::Commissioned);
    const QString detail = finished.at(0).at(1).toString();
    // The 3.5 given to the simulator comes back as "3,5", read from the detector at its new
    // address.
    QVERIFY2(detail.contains(QStringLiteral("датчик отвечает на адресе 4: 3,5 %НКПР, НОРМА")),
             qPrintable(detail));
    QVERIFY(bus.sim.Log().contains(QStringLiteral("новый адрес 4")));
    // Exactly one assignment: it goes out as a broadcast to address 0, which Modbus devices do not
    // answer, so success has to be seen by reading address 4.
    QCOMPARE(bus.Frames(QStringLiteral("00 10 00 20 00 03 06 00 05")), 1);
}

void SiteRoundTest::commissioningCancelledWritesNothing()
{
    Bus bus({QStringLiteral("--bus"), QStringLiteral("1")});
    QVERIFY2(bus.started, qPrintable(bus.sim.Failure()));
    Commissioning commissioning(bus.transactions, bus.port.Settings(), kWriteTimeout);
    QSignalSpy free(&commissioning, &Commissioning::AddressFree);
    QSignalSpy finished(&commissioning, &Commissioning::Finished);
    QVERIFY(commissioning.Start(4));
    // Cancel comes only after the address is found free, the point at which a Confirm would have
    // sent the assignment.
    QVERIFY(free.wait(5000));
    commissioning.Cancel();
    // Checked without running the event loop, so Cancel must emit Finished before it returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<Commissioning::Outcome>(),
             Commissioning::Outcome::Cancelled);
    QTest::qWait(100);
    QCOMPARE(bus.Frames(QStringLiteral("00 ")), 0);
}

void SiteRoundTest::nextFreeAddress()
{
    QCOMPARE(NextFreeAddress({}), 1);
    // The lowest gap is chosen, not the number after the highest: with 1, 2 and 4 in use the
    // answer is 3.
    QCOMPARE(NextFreeAddress({1, 2, 4}), 3);
    std::set<int> all;
    // With 1 to 128 all in use there is no answer, so the search must not go on to 129.
    for (int address = 1; address <= 128; ++address)
        all.insert(address);
    QCOMPARE(NextFreeAddress(all), std::nullopt);
}

// Follows one row through alarm, silence and recovery. Times are passed in as offsets from start,
// so staleness is tested without waiting.
void SiteRoundTest::overviewFlags()
{
    LineOverview overview;
    OverviewDetector known;
    known.address = 3;
    known.id = QStringLiteral("d3");
    known.tag = QStringLiteral("Т-3");
    // Differs from the checksum on the next line, which is what raises FirmwareDiffers.
    known.approvedChecksum = QStringLiteral("5C81E037");
    known.checksum = QStringLiteral("0BAD0BAD");
    Due overdue;
    overdue.status = DueStatus::Overdue;
    known.due = overdue;
    overview.SetDetectors({known});
    overview.SetStaleAfter(5s);
    const auto start = std::chrono::steady_clock::now();

    HeardReading alarm{3, 60.0, StatusReading{0x03, StatusKind::Threshold2Exceeded},
                       QDateTime::currentDateTime(), start};
    overview.TakeReading(alarm);
    // A reference, so the checks below see each update of the row. After a row is added they go
    // through Rows() again, because adding may move the elements.
    const OverviewRow& row = overview.Rows().front();
    // The comparison includes the order: the alarm comes first, ahead of the firmware and
    // calibration flags.
    QCOMPARE(row.Flags(),
             (std::vector<OverviewFlag>{OverviewFlag::Alarm, OverviewFlag::FirmwareDiffers,
                                        OverviewFlag::CalibrationOverdue}));
    QVERIFY(overview.Current(row, start + 1s));
    QVERIFY(!overview.Current(row, start + 6s)); // too old, whatever it said

    // Silent at its next turn: flagged, its reading kept but not current; the alarm it last
    // reported still stands out.
    overview.TakeFailure(3, QStringLiteral("нет ответа"), start + 1s);
    // Only 1 s after the reading, well within the 5 s limit, so it is the failure and not the age
    // that makes it out of date.
    QVERIFY(!overview.Current(row, start + 1s));
    QCOMPARE(row.concentration, 60.0);
    QCOMPARE(row.Flags().at(1), OverviewFlag::NoAnswer);
    QVERIFY(row.Alarm());
    // Now equal to the approved checksum, so FirmwareDiffers goes. The normal reading that follows
    // clears the alarm and NoAnswer, which leaves only the overdue calibration.
    overview.TakeChecksum(3, QStringLiteral("5C81E037"));
    HeardReading normal{3, 1.0, StatusReading{0, StatusKind::Normal}, QDateTime::currentDateTime(),
                        start + 2s};
    overview.TakeReading(normal);
    QCOMPARE(row.Flags(), (std::vector<OverviewFlag>{OverviewFlag::CalibrationOverdue}));

    // An address the source heard that the line does not list: a row of its own, and the
    // detectors set again keep what was heard.
    QSignalSpy added(&overview, &LineOverview::RowAdded);
    overview.TakeReading({9, 2.0, std::nullopt, QDateTime::currentDateTime(), start + 3s});
    QCOMPARE(added.size(), 1);
    QCOMPARE(overview.Rows().back().Flags(),
             (std::vector<OverviewFlag>{OverviewFlag::NotInRegister}));
    overview.SetDetectors({known});
    // Address 9 is not in the list set again, so its row goes and one remains.
    QCOMPARE(overview.Rows().size(), 1u);
    QCOMPARE(overview.Rows().front().concentration, 1.0);
    // The checksum heard on the line wins over the 0BAD0BAD that known still carries.
    QCOMPARE(overview.Rows().front().Checksum(), QStringLiteral("5C81E037"));
}

QTEST_GUILESS_MAIN(SiteRoundTest)
#include "tst_site_round.moc"
