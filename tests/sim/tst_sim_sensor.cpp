// The simulator's sensor as a tool meets it over the line: a response that takes its time,
// corrections, refusals and faults, commands to one detector of several, and a generic Modbus
// master (mbpoll) reading and writing it.

#include "sim_rig.h"
#include "testing/byte_array.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

using olvenor::testing::Hex;

namespace {

const QByteArray kWriteReply = Hex("01 10 00 20 00 03 81 C2");
const QByteArray kZeroTo0 = Hex("01 10 00 20 00 03 06 00 01 06 00 00 00 DA A2");
const QByteArray kSpanTo42_8 = Hex("01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE");
const QByteArray kSpanRefused = Hex("01 90 04 4D C3");

struct Sample {
    double seconds; // since the gas was applied
    double reading;
};

// When the readings first reach level, between the two samples around it; nullopt if never.
std::optional<double> Crossing(const std::vector<Sample>& samples, double level)
{
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& before = samples[i - 1];
        const Sample& after = samples[i];
        if (before.reading < level && after.reading >= level)
            return before.seconds + (level - before.reading) / (after.reading - before.reading) *
                                        (after.seconds - before.seconds);
    }
    return std::nullopt;
}

bool Near(double actual, double expected, double tolerance)
{
    return std::abs(actual - expected) <= tolerance;
}

QByteArray Numbers(double actual, double expected)
{
    return QByteArray::number(actual, 'g', 10) + " instead of " +
           QByteArray::number(expected, 'g', 10);
}

} // namespace

class SimSensor : public QObject {
    Q_OBJECT

private slots:
    void stepReachesNinetyPercentAtT90();
    void calibrationOnSettledReadingsHitsTheReferences();
    void spanOnARisingReadingLeavesItsError();
    void refusedSpanKeepsTheCalibration();
    void stuckAlarmKeepsTheStatusNormal();
    void commandsForOneDetectorLeaveTheOthers();
    void mbpollReadsAndWritesIt();

private:
    QTemporaryDir dir_;
    QString fifo(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
};

// A step from clean air to 42,8 with t90 = 3 s, polled about 20 times a second over a
// pseudo-terminal: the time the readings cross 90 % (and 50 %) of the step, from the time each
// poll went out.
void SimSensor::stepReachesNinetyPercentAtT90()
{
    const QString control = fifo("t90");
    SimRig sim({"--t90", "3", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QCOMPARE(sim.poll(), 0.0);

    QElapsedTimer clock;
    QVERIFY(WriteFifo(control, "gas 42.8\n"));
    clock.start();
    std::vector<Sample> samples;
    while (clock.elapsed() < 4500) {
        const double sent = double(clock.nsecsElapsed()) / 1e9;
        const double reading = sim.poll();
        QVERIFY2(!std::isnan(reading), qPrintable(sim.log()));
        samples.push_back({sent, reading});
        QTest::qSleep(40);
    }
    QVERIFY(sim.waitForLog(QStringLiteral(">> газ 42,8 % НКПР")));
    QVERIFY2(samples.size() >= 45, QByteArray::number(qulonglong(samples.size())));
    for (std::size_t i = 1; i < samples.size(); ++i)
        QVERIFY(samples[i].reading >= samples[i - 1].reading); // no noise asked for

    const std::optional<double> t90 = Crossing(samples, 0.9 * 42.8);
    QVERIFY2(t90, "the readings never reached 90 % of the step");
    QVERIFY2(Near(*t90, 3.0, 0.2), QByteArray::number(*t90));
    const std::optional<double> t50 = Crossing(samples, 0.5 * 42.8);
    QVERIFY2(t50, "the readings never reached half the step");
    QVERIFY2(Near(*t50, 3.0 * std::log10(2.0), 0.2), QByteArray::number(*t50));
    qInfo("t90 %.3f s (3 s), t50 %.3f s (%.3f s), %d polls", *t90, *t50, 3.0 * std::log10(2.0),
          int(samples.size()));
}

// A detector 10 % low with its zero 2,5 off, calibrated as a technician does: zero in clean
// air, then span on the calibration gas; each reading after is the reference.
void SimSensor::calibrationOnSettledReadingsHitsTheReferences()
{
    const QString control = fifo("settled");
    SimRig sim({"--sensitivity", "0,9", "--zero-offset", "2,5", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QCOMPARE(sim.poll(), 2.5);
    sim.send(kZeroTo0);
    QCOMPARE(sim.readReply(8).toHex(' '), kWriteReply.toHex(' '));
    QCOMPARE(sim.poll(), 0.0);

    QVERIFY(sim.command(control, QStringLiteral("gas 42.8")));
    QCOMPARE(sim.poll(), 38.52);
    sim.send(kSpanTo42_8);
    QCOMPARE(sim.readReply(8).toHex(' '), kWriteReply.toHex(' '));
    QCOMPARE(sim.poll(), 42.8);
    QCOMPARE(sim.poll(), 42.8);
    QVERIFY(sim.command(control, QStringLiteral("air")));
    QCOMPARE(sim.poll(), 0.0);
}

// A span correction half a t90 after the gas came: the gain it sets is what the reading
// lacked then, and the settled reading shows it.
void SimSensor::spanOnARisingReadingLeavesItsError()
{
    const QString control = fifo("rising");
    SimRig sim({"--t90", "1", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY(sim.command(control, QStringLiteral("gas 42.8")));
    QTest::qSleep(500);
    const double rising = sim.poll();
    QVERIFY2(rising > 20.0 && rising < 38.0, QByteArray::number(rising));
    sim.send(kSpanTo42_8);
    QCOMPARE(sim.readReply(8).toHex(' '), kWriteReply.toHex(' '));

    QVERIFY2(sim.waitForLog(QStringLiteral("корректировка чувствительности:")),
             qPrintable(sim.log()));
    static const QRegularExpression gainLogged(
        QStringLiteral("корректировка чувствительности: показание 42,8, коэффициент ([0-9,]+)"));
    const QRegularExpressionMatch match = gainLogged.match(sim.log());
    QVERIFY2(match.hasMatch(), qPrintable(sim.log()));
    const double gain = match.captured(1).replace(',', '.').toDouble();
    // The reading went on rising between the poll and the correction: a little less gain.
    QVERIFY2(gain <= 42.8 / rising && gain > 0.97 * 42.8 / rising, Numbers(gain, 42.8 / rising));

    QTest::qSleep(4000); // four t90: within 10^-4 of the step
    const double settled = sim.poll();
    QVERIFY2(Near(settled, 42.8 * gain, 0.01), Numbers(settled, 42.8 * gain));
    QVERIFY(settled > 50.0); // the error a real sensor would show
}

// A sensor giving 40 % of the gas needs a gain of 2,5: refused with exception 04, and the
// detector reads as before.
void SimSensor::refusedSpanKeepsTheCalibration()
{
    const QString control = fifo("refused");
    SimRig sim({"--sensitivity", "0,4", "--concentration", "42,8", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QCOMPARE(sim.poll(), 17.12);
    sim.send(kSpanTo42_8);
    QCOMPARE(sim.readReply(5).toHex(' '), kSpanRefused.toHex(' '));
    QVERIFY2(sim.waitForLog(QStringLiteral("нужен коэффициент 2,5, допустимо 0,5..2")),
             qPrintable(sim.log()));
    QCOMPARE(sim.poll(), 17.12);
    QVERIFY(sim.command(control, QStringLiteral("state")));
    QVERIFY(sim.waitForLog(QStringLiteral("коэффициент 1 (допустимо 0,5..2), смещение нуля 0;")));

    // The same span on a sensor within the range goes through.
    QVERIFY(sim.command(control, QStringLiteral("sensitivity 0.8")));
    sim.send(kSpanTo42_8);
    QCOMPARE(sim.readReply(8).toHex(' '), kWriteReply.toHex(' '));
    QCOMPARE(sim.poll(), 42.8);
}

void SimSensor::stuckAlarmKeepsTheStatusNormal()
{
    const QString control = fifo("alarm");
    SimRig sim({"--concentration", "60", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const QByteArray bothThresholds = Hex("01 03 02 00 03 F8 45");
    const QByteArray normal = Hex("01 03 02 00 00 B8 44");
    sim.send(StatusRead(1));
    QCOMPARE(sim.readReply(7).toHex(' '), bothThresholds.toHex(' '));

    QVERIFY(sim.command(control, QStringLiteral("fault stuck-alarm on")));
    sim.send(StatusRead(1));
    QCOMPARE(sim.readReply(7).toHex(' '), normal.toHex(' '));
    QCOMPARE(sim.poll(), 60.0);

    QVERIFY(sim.command(control, QStringLiteral("fault stuck-alarm off")));
    sim.send(StatusRead(1));
    QCOMPARE(sim.readReply(7).toHex(' '), bothThresholds.toHex(' '));
}

void SimSensor::commandsForOneDetectorLeaveTheOthers()
{
    const QString control = fifo("bus");
    SimRig sim({"--bus", "3,17,64", "--control", control});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY(sim.command(control, QStringLiteral("17 gas 42.8")));
    QVERIFY(sim.waitForLog(QStringLiteral(">> датчик 17: газ 42,8 % НКПР")));
    QVERIFY(sim.command(control, QStringLiteral("64 fault silent on")));
    QCOMPARE(sim.poll(17), 42.8);
    QCOMPARE(sim.poll(3), 0.0);
    QVERIFY(std::isnan(sim.poll(64)));

    // A command for a detector not on the line changes none.
    QVERIFY(sim.command(control, QStringLiteral("5 gas 9")));
    QVERIFY(sim.waitForLog(QStringLiteral(">> ошибка: датчика с адресом 5 на линии нет")));
    QVERIFY(sim.command(control, QStringLiteral("64 fault silent off")));
    QCOMPARE(sim.poll(3), 0.0);
    QCOMPARE(sim.poll(17), 42.8);
    QCOMPARE(sim.poll(64), 0.0);

    // Without an address: every one.
    QVERIFY(sim.command(control, QStringLiteral("gas 8")));
    for (int address : {3, 17, 64})
        QCOMPARE(sim.poll(address), 8.0);
}

// A Modbus master nobody here wrote: mbpoll reads the reading's registers, writes threshold 1
// through the setting block and reads the thresholds back.
void SimSensor::mbpollReadsAndWritesIt()
{
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        QSKIP("no mbpoll (scripts/setup installs it)");
    SimRig sim({"--concentration", "42,8", "--link", dir_.filePath(QStringLiteral("mbpoll"))});
    QVERIFY2(sim.start(false), qPrintable(sim.why()));
    const auto run = [&](const QStringList& arguments) {
        QProcess master;
        master.start(mbpoll, QStringList{"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t",
                                         "4:hex", "-0", "-1", "-o", "2"} +
                                 arguments);
        if (!master.waitForFinished(10000)) {
            master.kill();
            master.waitForFinished();
        }
        return master.exitCode() == 0
                   ? QString::fromUtf8(master.readAllStandardOutput())
                   : QStringLiteral("failed: ") + QString::fromUtf8(master.readAll());
    };
    const QString reading = run({"-r", "0", "-c", "2", sim.port()});
    QVERIFY2(reading.contains(QStringLiteral("[0]: \t0x0442")) &&
                 reading.contains(QStringLiteral("[1]: \t0x8000")),
             qPrintable(reading));
    const QString written = run({"-r", "32", sim.port(), "0x0003", "0x0590", "0x0000"});
    QVERIFY2(written.contains(QStringLiteral("Written 3 references")), qPrintable(written));
    const QString thresholds = run({"-r", "2", "-c", "4", sim.port()});
    QVERIFY2(thresholds.contains(QStringLiteral("[2]: \t0x0590")) &&
                 thresholds.contains(QStringLiteral("[4]: \t0x0411")),
             qPrintable(thresholds));
    QVERIFY2(sim.waitForLog(QStringLiteral("порог 1 = 9")), qPrintable(sim.log()));
}

QTEST_GUILESS_MAIN(SimSensor)
#include "tst_sim_sensor.moc"
