// The sensor and its calibration, with time given exactly: no clock, no process.

#include "sim/bus.h"
#include "sim/bus_commands.h"
#include "sim/control_command.h"
#include "sim/detector.h"
#include "sim/sensor_model.h"

#include <QtTest>

#include <cmath>

using namespace olvenor::sim;
using namespace std::chrono_literals;

namespace {

// Checks how a simulated gas sensor, and the detector and bus around it, turn gas into readings,
// status bits and calibration. A typical test fills a settings struct, builds the model at a
// chosen moment, changes gas, faults or calibration, moves time on with advanceTo and compares the
// reading with a value worked out by hand. Order matters: a gas change counts from the moment the
// model last reached, so time is moved first and the gas set after. Rows with expected values come
// from the _data slots, and the last test drives the same models through text commands.
Moment Seconds(double seconds)
{
    // The cast cuts off any fraction of a nanosecond. A step of 42.8 with a t90 of 3 s rises at
    // most 42.8 * ln 10 / 3, about 33 a second, so a lost nanosecond can shift the reading by
    // 3.3e-8: more than Near's default tolerance, less than the 1e-6 some checks pass instead.
    return std::chrono::duration_cast<Moment>(std::chrono::duration<double>(seconds));
}

// The tolerance is absolute because some expected values are 0, where the relative comparison of
// QCOMPARE for doubles would demand an exact match. A NaN on either side gives false.
bool Near(double actual, double expected, double tolerance = 1e-9)
{
    return std::abs(actual - expected) <= tolerance;
}

QByteArray Numbers(double actual, double expected)
{
    return QByteArray::number(actual, 'g', 12) + " instead of " +
           QByteArray::number(expected, 'g', 12);
}

// The share of a step covered after t by a first-order response with that t90.
double Covered(double t, double t90)
{
    // A tenth of the step is left after each t90, so 0.9 is covered after one and 0.99 after two;
    // Covered(1.5, 3.0) is 1 - 10^-0.5 = 0.684. t90 is a divisor and must not be 0, so the rows
    // with an instant sensor state their share directly.
    return 1.0 - std::pow(10.0, -t / t90);
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, so both must be renamed together. The class has no fields: a test builds its own models
// and does not depend on the order of the slots.
class SensorModelTest : public QObject {
    Q_OBJECT

private slots:
    void followsAStepAsAFirstOrderResponse_data();
    void followsAStepAsAFirstOrderResponse();
    void responseDoesNotDependOnHowOftenItIsRead();
    void correctionsActOnTheSensorAsItIsThen_data();
    void correctionsActOnTheSensorAsItIsThen();
    void refusedSpanKeepsTheCalibration_data();
    void refusedSpanKeepsTheCalibration();
    void noiseIsSeededAndOfItsSize();
    void driftMovesTheZeroOnceASecond();
    void stuckReadingNoLongerFollowsTheGas();
    void statusFromTheReportedReading_data();
    void statusFromTheReportedReading();
    void commandsReachTheDetectorsNamed();
};

void SensorModelTest::followsAStepAsAFirstOrderResponse_data()
{
    QTest::addColumn<double>("t90");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("covered"); // the share of the step 0 -> 42,8

    QTest::newRow("at the step") << 3.0 << false << 0.0 << 0.0;
    // These two times are derived from t90 and pin the shape of the curve before it gets there: 3
    // log10 2 = 0.903 s leaves half the step, 3 / ln 10 = 1.303 s leaves 1/e of it, 0.368.
    QTest::newRow("t50 = t90 log10 2") << 3.0 << false << 3.0 * std::log10(2.0) << 0.5;
    QTest::newRow("tau = t90 / ln 10") << 3.0 << false << 3.0 / std::log(10.0) << 1 - std::exp(-1);
    QTest::newRow("t90") << 3.0 << false << 3.0 << 0.9;
    QTest::newRow("twice t90") << 3.0 << false << 6.0 << 0.99;
    QTest::newRow("t90 0: at once") << 0.0 << false << 0.0 << 1.0;
    QTest::newRow("slow: t90 three times as long") << 3.0 << true << 9.0 << 0.9;
    // Slow stretches a t90 of 3 s to 9 s, so after 3 s only a third of it has passed and 1 -
    // 10^(-1/3) = 0.536 is covered, not 0.9.
    QTest::newRow("slow at its own t90") << 3.0 << true << 3.0 << 1 - std::pow(10.0, -1.0 / 3);
    QTest::newRow("slow with t90 0 is still at once") << 0.0 << true << 0.0 << 1.0;
}

void SensorModelTest::followsAStepAsAFirstOrderResponse()
{
    QFETCH(double, t90);
    QFETCH(bool, slow);
    QFETCH(double, elapsed);
    QFETCH(double, covered);

    SensorSettings settings;
    settings.t90 = t90;
    const Moment step = Seconds(100);
    SensorModel sensor(settings, step - 5s);
    sensor.setSlow(slow);
    // Time has to reach the step before the gas changes. Without this line the response would
    // start 5 s early, and the row with no time elapsed would read about 41.9 instead of 0.
    sensor.advanceTo(step);
    sensor.setGas(42.8);
    sensor.advanceTo(step + Seconds(elapsed));
    // Moments are whole nanoseconds: so far from exact.
    QVERIFY2(Near(sensor.reading(), 42.8 * covered, 1e-6),
             Numbers(sensor.reading(), 42.8 * covered));
    // gas() gives the gas around the sensor, not its response, so it is the full 42.8 even where
    // the reading is still 0.
    QCOMPARE(sensor.gas(), 42.8);
}

void SensorModelTest::responseDoesNotDependOnHowOftenItIsRead()
{
    SensorSettings settings;
    settings.t90 = 10.0;
    settings.gas = 20.0;
    SensorModel once(settings, Moment{});
    SensorModel often(settings, Moment{});
    once.setGas(50.0);
    often.setGas(50.0);
    // Going on from wherever the last call left the response must add up to the same curve. Some
    // ms / 1000.0 may lose a nanosecond in the cast, but the last one is exactly 7 s, so both
    // sensors end at the same moment and the tight default tolerance holds.
    for (int ms = 1; ms <= 7000; ++ms)
        often.advanceTo(Seconds(ms / 1000.0));
    once.advanceTo(7s);
    QVERIFY2(Near(often.reading(), once.reading()), Numbers(often.reading(), once.reading()));
    // Guards against both sensors being wrong in the same way: 20 + 30 * (1 - 10^-0.7) is about
    // 44.01.
    QVERIFY(Near(once.reading(), 20.0 + 30.0 * Covered(7.0, 10.0)));
    // A moment before the last changes nothing.
    once.advanceTo(3s);
    QVERIFY(Near(once.reading(), 20.0 + 30.0 * Covered(7.0, 10.0)));
}

void SensorModelTest::correctionsActOnTheSensorAsItIsThen_data()
{
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<double>("zeroOffset");
    QTest::addColumn<double>("gasBefore"); // settled before the step
    QTest::addColumn<double>("gasAfter");  // the step, at 0 s
    QTest::addColumn<double>("correctAt"); // seconds after the step
    QTest::addColumn<bool>("span");        // or zero
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("settled"); // the reading long after

    // t90 is 3 s throughout; on the settled rows the correction waits a minute.
    QTest::newRow("zero, settled") << 1.0 << 2.5 << 20.0 << 0.0 << 60.0 << false << 0.0 << 0.0;
    QTest::newRow("zero to a reference, settled")
        << 1.0 << -1.0 << 0.0 << 0.0 << 60.0 << false << 0.4 << 0.4;
    // The sensor gives 0.9 * 42.8 = 38.52, so the correction needs a gain of 1 / 0.9, about 1.11,
    // to bring it to 42.8.
    QTest::newRow("span, settled, a sensor reading 10 % low")
        << 0.9 << 0.0 << 0.0 << 42.8 << 60.0 << true << 42.8 << 42.8;
    QTest::newRow("span over a zero offset, settled")
        << 1.0 << 3.5 << 0.0 << 42.8 << 60.0 << true << 42.8 << 42.8;
    // Too early: the reading had covered only 1 - 10^-0.5 of the step, and the gain the
    // correction set makes the settled reading that much too high.
    QTest::newRow("span, still rising")
        << 1.0 << 0.0 << 0.0 << 42.8 << 1.5 << true << 42.8 << 42.8 / Covered(1.5, 3.0);
    // Air after gas, zeroed while the sensor still clears: the settled reading is below 0 by
    // what was left of the gas.
    QTest::newRow("zero, still falling")
        << 1.0 << 0.0 << 20.0 << 0.0 << 1.5 << false << 0.0 << -20.0 * (1 - Covered(1.5, 3.0));
}

void SensorModelTest::correctionsActOnTheSensorAsItIsThen()
{
    QFETCH(double, sensitivity);
    QFETCH(double, zeroOffset);
    QFETCH(double, gasBefore);
    QFETCH(double, gasAfter);
    QFETCH(double, correctAt);
    QFETCH(bool, span);
    QFETCH(double, reference);
    QFETCH(double, settled);

    SensorSettings settings;
    settings.t90 = 3.0;
    settings.sensitivity = sensitivity;
    settings.zeroOffset = zeroOffset;
    settings.gas = gasBefore;
    SensorModel sensor(settings, Moment{});
    sensor.setGas(gasAfter);
    sensor.advanceTo(Seconds(correctAt));
    if (span)
        QVERIFY(sensor.correctSpan(reference).done);
    else
        sensor.correctZero(reference);
    // Right after a correction the reading equals the reference in every row, even a hasty one.
    // Only the wait that follows tells a good calibration from a bad one.
    QVERIFY2(Near(sensor.reading(), reference), Numbers(sensor.reading(), reference));
    // Another 120 s is 40 times the t90 of 3 s, so nothing measurable is left of the step.
    sensor.advanceTo(Seconds(correctAt + 120.0));
    QVERIFY2(Near(sensor.reading(), settled, 1e-6), Numbers(sensor.reading(), settled));
}

void SensorModelTest::refusedSpanKeepsTheCalibration_data()
{
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<double>("gas");
    QTest::addColumn<double>("gainLow");
    QTest::addColumn<double>("gainHigh");
    QTest::addColumn<bool>("done");
    QTest::addColumn<double>("gain"); // set, or needed; NaN: no signal

    const double none = std::nan("");
    // The gain needed is the reference over the signal: 0.4 * 42.8 = 17.12, and 42.8 / 17.12 = 2.5
    // is above the 2.0 allowed. A refused correction still reports this gain.
    QTest::newRow("a sensor too weak") << 0.4 << 42.8 << 0.5 << 2.0 << false << 2.5;
    QTest::newRow("the wrong gas") << 1.0 << 15.0 << 0.5 << 2.0 << false << 42.8 / 15.0;
    // With no signal there is nothing to divide by, so the gain is NaN rather than a number out of
    // range.
    QTest::newRow("no gas at all") << 1.0 << 0.0 << 0.5 << 2.0 << false << none;
    QTest::newRow("a dead sensor") << 0.0 << 42.8 << 0.5 << 2.0 << false << none;
    QTest::newRow("a signal below zero") << 1.0 << -5.0 << 0.5 << 2.0 << false << -42.8 / 5.0;
    QTest::newRow("too strong") << 2.5 << 42.8 << 0.5 << 2.0 << false << 0.4;
    QTest::newRow("a narrow range") << 0.9 << 42.8 << 0.95 << 1.05 << false << 1 / 0.9;
    // Both ends of the range are allowed. Sensitivities of 0.5 and 2 scale a double without
    // rounding, so these rows can hit the limits exactly.
    QTest::newRow("at the range's top") << 0.5 << 42.8 << 0.5 << 2.0 << true << 2.0;
    QTest::newRow("at the range's bottom") << 2.0 << 42.8 << 0.5 << 2.0 << true << 0.5;
}

void SensorModelTest::refusedSpanKeepsTheCalibration()
{
    QFETCH(double, sensitivity);
    QFETCH(double, gas);
    QFETCH(double, gainLow);
    QFETCH(double, gainHigh);
    QFETCH(bool, done);
    QFETCH(double, gain);

    SensorSettings settings;
    settings.sensitivity = sensitivity;
    settings.gas = gas;
    settings.zeroOffset = 0.0;
    settings.gainLow = gainLow;
    settings.gainHigh = gainHigh;
    SensorModel sensor(settings, Moment{});
    const double before = sensor.reading();

    const SpanCorrection span = sensor.correctSpan(42.8);
    QCOMPARE(span.done, done);
    // NaN needs its own branch, since Near is false for it.
    if (std::isnan(gain))
        QVERIFY(std::isnan(span.gain));
    else
        QVERIFY2(Near(span.gain, gain), Numbers(span.gain, gain));
    if (done) {
        QVERIFY(Near(sensor.reading(), 42.8));
        return;
    }
    // A refusal must leave gain, zero offset and reading as they were, not merely report done as
    // false.
    QCOMPARE(sensor.gain(), 1.0);
    QCOMPARE(sensor.zeroOffset(), 0.0);
    QCOMPARE(sensor.reading(), before);
}

void SensorModelTest::noiseIsSeededAndOfItsSize()
{
    SensorSettings settings;
    settings.gas = 10.0;
    settings.noise = 0.5;
    settings.seed = 7;
    SensorModel first(settings, Moment{});
    SensorModel second(settings, Moment{});
    constexpr int kSamples = 20000;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 1; i <= kSamples; ++i) {
        // Both sensors go to the same moments in the same order, so that equal seeds can give
        // equal samples; each new moment brings a new one.
        first.advanceTo(Seconds(i * 0.01));
        second.advanceTo(Seconds(i * 0.01));
        QCOMPARE(first.reading(), second.reading());
        const double deviation = first.reading() - 10.0;
        sum += deviation;
        squares += deviation * deviation;
    }
    const double mean = sum / kSamples;
    const double sd = std::sqrt(squares / kSamples - mean * mean);
    // For 20000 independent samples with a deviation of 0.5, the mean strays by about 0.5 /
    // sqrt(20000) = 0.0035 and the measured deviation by about 0.0025. The margin of 0.02 is
    // several times either, yet still notices a wrong size.
    QVERIFY2(std::abs(mean) < 0.02, QByteArray::number(mean));
    QVERIFY2(std::abs(sd - 0.5) < 0.02, QByteArray::number(sd));
    // One sample for one moment: the status and the reading of one request agree.
    const double now = first.reading();
    first.advanceTo(Seconds(kSamples * 0.01));
    QCOMPARE(first.reading(), now);
    // Corrections take the reading without its noise.
    first.correctZero(0.0);
    QCOMPARE(first.calibrated(), 0.0);
    // Turning the noise off acts on the current moment, without advancing time.
    first.setNoise(0.0);
    QCOMPARE(first.reading(), 0.0);
}

void SensorModelTest::driftMovesTheZeroOnceASecond()
{
    SensorSettings settings;
    settings.driftPerSecond = 0.3;
    settings.seed = 3;
    SensorModel sensor(settings, Moment{});
    sensor.advanceTo(999ms);
    QCOMPARE(sensor.reading(), 0.0);
    double previous = 0.0;
    bool moved = false;
    for (int second = 1; second <= 30; ++second) {
        // Reading at the half seconds puts exactly one whole second between two readings, so the
        // difference checked below is a single drift step, at most 0.3 either way.
        sensor.advanceTo(Seconds(second + 0.5));
        const double reading = sensor.reading();
        QVERIFY2(std::abs(reading - previous) <= 0.3, Numbers(reading, previous));
        moved = moved || reading != previous;
        previous = reading;
    }
    // A drift that stayed at 0 would pass the limit in the loop; this rules it out.
    QVERIFY(moved);
    // What has built up goes with a zero correction, as on a real detector.
    sensor.correctZero(0.0);
    QCOMPARE(sensor.reading(), 0.0);
    // The same seed, the same walk, read however often.
    SensorModel again(settings, Moment{});
    again.advanceTo(Seconds(30.5));
    // This sensor was not corrected, the other one was. Equal values show that a zero correction
    // makes up for the drift in the reading and leaves drift() itself alone.
    QCOMPARE(again.drift(), sensor.drift());
}

void SensorModelTest::stuckReadingNoLongerFollowsTheGas()
{
    DetectorSettings settings;
    settings.sensor.gas = 5.0;
    Detector detector(settings, Moment{});
    detector.setFault(DetectorFault::StuckReading, true);
    detector.sensor().setGas(60.0);
    detector.advanceTo(10s);
    QCOMPARE(detector.reading(), 5.0);
    // The status follows the frozen 5.0, not the 60.0 that the sensor underneath has reached.
    QCOMPARE(detector.statusBits(), std::uint8_t{0});
    // The settings keep the default t90, and the full 60.0 after 10 s depends on it: with a t90 of
    // 10 s the sensor would be at 54.5.
    QCOMPARE(detector.sensor().sensorValue(), 60.0);
    detector.setFault(DetectorFault::StuckReading, false);
    QCOMPARE(detector.reading(), 60.0);
    QCOMPARE(detector.statusBits(), std::uint8_t{kStatusThreshold1 | kStatusThreshold2});
}

void SensorModelTest::statusFromTheReportedReading_data()
{
    QTest::addColumn<double>("gas");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("status");

    QTest::newRow("60 %: both thresholds") << 60.0 << QStringList{} << 3;
    // Status 3 is both threshold bits together; stuck-alarm holds them at 0 although the gas is
    // the same as in the row before.
    QTest::newRow("stuck-alarm at 60 %: НОРМА") << 60.0 << QStringList{"stuck-alarm"} << 0;
    QTest::newRow("below threshold 1") << 6.99 << QStringList{} << 0;
    QTest::newRow("open") << 0.0 << QStringList{"open"} << 4;
    QTest::newRow("open and stuck-alarm: the break is no threshold")
        << 60.0 << QStringList{"open", "stuck-alarm"} << 4;
    QTest::newRow("silent and slow leave the status") << 8.0 << QStringList{"silent", "slow"} << 1;
}

void SensorModelTest::statusFromTheReportedReading()
{
    QFETCH(double, gas);
    QFETCH(QStringList, faults);
    QFETCH(int, status);

    DetectorSettings settings;
    settings.sensor.gas = gas;
    Detector detector(settings, Moment{});
    // The names in the rows must be ones FaultNamed knows, as its result is dereferenced directly.
    for (const QString& name : faults)
        detector.setFault(*FaultNamed(name.toStdString()), true);
    QCOMPARE(int(detector.statusBits()), status);
}

void SensorModelTest::commandsReachTheDetectorsNamed()
{
    std::vector<BusMemberSettings> members(3);
    // The addresses differ from the positions 0, 1 and 2, so a command that mistook one for the
    // other would miss its detector.
    members[0].detector.address = 3;
    members[1].detector.address = 17;
    members[2].detector.address = 64;
    for (BusMemberSettings& member : members)
        member.detector.sensor.t90 = 10.0;
    DetectorBus bus(members, Moment{});
    // Takes lines that parse, since the command is dereferenced directly; a missing detector shows
    // only in the outcome of CarryOut.
    const auto run = [&](const char* line, Moment now) {
        return CarryOut(bus, *ParseControlCommand(line).command, now);
    };

    QVERIFY(run("17 gas 42,8", 1s).done);
    QCOMPARE(bus.detector(1).sensor().gas(), 42.8);
    QCOMPARE(bus.detector(0).sensor().gas(), 0.0);
    QCOMPARE(bus.detector(2).sensor().gas(), 0.0);
    // The step began when the command came, not at the start.
    bus.detector(1).advanceTo(11s);
    // From 1 s to 11 s is one t90, hence 0.9 of 42.8, or 38.52. Counted from 0 s it would be about
    // 39.4.
    QVERIFY(Near(bus.detector(1).reading(), 42.8 * 0.9));

    QVERIFY(run("64 fault stuck-alarm on", 2s).done);
    QVERIFY(bus.detector(2).fault(DetectorFault::StuckAlarm));
    QVERIFY(!bus.detector(0).fault(DetectorFault::StuckAlarm));

    const CommandOutcome missing = run("5 gas 1", 3s);
    QVERIFY(!missing.done);
    QCOMPARE(missing.lines.size(), std::size_t{1});
    // No detector had a gas of 1 before, so finding it on any of them would mean the command went
    // astray.
    for (std::size_t i = 0; i < bus.size(); ++i)
        QVERIFY(bus.detector(i).sensor().gas() != 1.0);

    // Without an address the command goes to all detectors. Unlike gas, concentration settles the
    // reading at once: 9.0 is there with no time passed, despite the t90 of 10 s.
    QVERIFY(run("concentration 9", 4s).done);
    for (std::size_t i = 0; i < bus.size(); ++i)
        QCOMPARE(bus.detector(i).reading(), 9.0);
    const CommandOutcome state = run("state", 4s);
    QCOMPARE(state.lines.size(), std::size_t{3});
    // State gives one line for each detector in bus order, so the third is address 64, whose fault
    // from 2 s is still on.
    QVERIFY(QString::fromStdString(state.lines[2]).startsWith("адрес 64: газ 9 % НКПР"));
    QVERIFY(QString::fromStdString(state.lines[2]).contains("неисправности: stuck-alarm"));
}

// The test class is declared in a .cpp file, so the moc output has to be included here for its
// meta-object to be linked in.
QTEST_GUILESS_MAIN(SensorModelTest)
#include "tst_sensor_model.moc"
