// The bus scan against olvenor-sim over a pseudo-terminal: which addresses answer, what each
// detector says, garbled answers asked again once, late replies, stopping and a lost port.

#include "core/port/com_port.h"
#include "core/session/bus_scan.h"
#include "core/session/transactions.h"
#include "protocol/bcd_value.h"

#include "testing/simulator_process.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

using namespace olvenor;
using namespace olvenor::testing;
using namespace std::chrono_literals;

namespace {

PortMap MapOf(const QString& device)
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

// "3 0 norm 5C81E037": address, concentration, status, checksum; "-" for no answer, "?" for a
// garbled one; "5 several" for an address whose answers were garbled twice.
QString Described(const ScanFinding& finding)
{
    if (finding.MaybeSeveralDetectors())
        return QStringLiteral("%1 several").arg(finding.address);
    const auto text = [](const ScanAnswer& answer) -> QString {
        switch (answer.kind) {
        case ScanAnswer::Kind::NotAsked:
            return QStringLiteral("not-asked");
        case ScanAnswer::Kind::Silent:
            return QStringLiteral("-");
        case ScanAnswer::Kind::Garbled:
            return QStringLiteral("?");
        case ScanAnswer::Kind::Refused:
            return QStringLiteral("refused");
        case ScanAnswer::Kind::Good:
            break;
        }
        if (const auto* data = std::get_if<ConcentrationReading>(&answer.reading))
            return QString::number(BcdToFloat(data->concentration));
        if (const auto* status = std::get_if<StatusReading>(&answer.reading))
            return QStringLiteral("status%1").arg(status->statusByte);
        if (const auto* checksum = std::get_if<ChecksumReading>(&answer.reading))
            return QByteArray(reinterpret_cast<const char*>(checksum->bytes.data()), 4)
                .toHex()
                .toUpper();
        return QStringLiteral("other");
    };
    return QStringLiteral("%1 %2 %3 %4")
        .arg(finding.address)
        .arg(text(finding.data), text(finding.status), text(finding.checksum));
}

// A simulator, a port on it and a scan, with everything the scan reports.
struct ScanRun {
    explicit ScanRun(const QStringList& simArguments)
        : sim(QStringLiteral(OLVENOR_SIM_PATH)), started(sim.Start(simArguments)),
          port(MapOf(sim.Port()))
    {
        if (started)
            port.OpenPort();
        QObject::connect(&scan, &BusScan::Asking, &scan, [this](int address) { asked << address; });
        QObject::connect(&scan, &BusScan::Found, &scan, [this](const ScanFinding& finding) {
            findings[finding.address] = finding;
            ++reports;
        });
        QObject::connect(&scan, &BusScan::Finished, &scan, [this](ScanEnd how, const QString& why) {
            end = how;
            failure = why;
        });
    }

    bool WaitForEnd(int ms = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!end && waited.elapsed() < ms)
            QTest::qWait(5);
        return end.has_value();
    }

    // Waits with the event loop running (the scan runs on it) until the simulator's log holds
    // needle.
    bool WaitForLog(const QString& needle, int ms = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!sim.Log().contains(needle) && waited.elapsed() < ms)
            QTest::qWait(5);
        return sim.Log().contains(needle);
    }

    QStringList Described() const
    {
        QStringList lines;
        for (const auto& [address, finding] : findings)
            lines << ::Described(finding);
        return lines;
    }

    // Frames the simulator received for an address and a request ("03 00 00 00 02" is the
    // data request).
    qsizetype RequestsTo(int address, const char* request)
    {
        const QString prefix =
            QStringLiteral("%1 ").arg(address, 2, 16, QLatin1Char('0')).toUpper() +
            QLatin1String(request);
        qsizetype count = 0;
        for (const QString& frame : sim.Received())
            count += frame.startsWith(prefix) ? 1 : 0;
        return count;
    }

    SimulatorProcess sim;
    bool started;
    ComPort port;
    PortTransactions transactions{port};
    BusScan scan{transactions};
    QList<int> asked;
    std::map<int, ScanFinding> findings;
    int reports = 0;
    std::optional<ScanEnd> end;
    QString failure;
};

constexpr const char* kDataRequest = "03 00 00 00 02";
constexpr const char* kStatusRequest = "03 00 23 00 01";

} // namespace

class BusScanTest : public QObject {
    Q_OBJECT
private slots:
    void findsWhatAnswers_data();
    void findsWhatAnswers();
    void stopEndsAtOnce();
    void lostPortEndsTheScan();
    void refusesABadStart_data();
    void refusesABadStart();
};

void BusScanTest::findsWhatAnswers_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<int>("last"); // the scan runs from 1
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("found");
    // Data requests the simulator must have had for each address that was asked again.
    QTest::addColumn<QList<int>>("askedTwice");

    QTest::newRow("three on a bus")
        << QStringList{"--bus", "3,17,64", "--concentration", "17=8,5", "--checksum", "64=12AB00FF"}
        << 70 << 40
        << QStringList{"3 0 status0 5C81E037", "17 8.5 status1 5C81E037", "64 0 status0 12AB00FF"}
        << QList<int>{};
    QTest::newRow("two detectors at one address")
        << QStringList{"--bus", "5,5"} << 8 << 40 << QStringList{"5 several"} << QList<int>{5};
    QTest::newRow("noise on every reply")
        << QStringList{"--bad-crc", "1"} << 3 << 40 << QStringList{"1 several"} << QList<int>{1};
    QTest::newRow("nobody answers")
        << QStringList{"--silent"} << 5 << 40 << QStringList{} << QList<int>{};
    // A reply later than the time-out comes while a later address is asked: it is nobody's
    // answer there, and the slow detector is missed.
    QTest::newRow("a detector slower than the time-out")
        << QStringList{"--delay", "150"} << 8 << 40 << QStringList{} << QList<int>{};
    QTest::newRow("the same detector within the time-out")
        << QStringList{"--delay", "150"} << 3 << 400 << QStringList{"1 0 status0 5C81E037"}
        << QList<int>{};
}

void BusScanTest::findsWhatAnswers()
{
    QFETCH(QStringList, simArguments);
    QFETCH(int, last);
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, found);
    QFETCH(QList<int>, askedTwice);

    ScanRun run(simArguments);
    QVERIFY2(run.started, qPrintable(run.sim.Failure()));
    QVERIFY(run.scan.Start(1, last, std::chrono::milliseconds(timeoutMs)));
    QVERIFY(run.WaitForEnd());
    QCOMPARE(*run.end, ScanEnd::Completed);
    QCOMPARE(run.Described(), found);

    QList<int> every;
    for (int address = 1; address <= last; ++address)
        every << address;
    QCOMPARE(run.asked, every);
    // Once each, and twice where the answer was garbled; status only where one answered.
    QVERIFY(run.sim.WaitForLog(QStringLiteral(" <- "), last));
    for (int address = 1; address <= last; ++address) {
        const qsizetype expected = askedTwice.contains(address) ? 2 : 1;
        QVERIFY2(run.RequestsTo(address, kDataRequest) == expected,
                 qPrintable(QStringLiteral("address %1:\n").arg(address) + run.sim.Log()));
        const bool answered = run.findings.count(address) && !askedTwice.contains(address);
        QCOMPARE(run.RequestsTo(address, kStatusRequest), qsizetype(answered ? 1 : 0));
    }
}

void BusScanTest::stopEndsAtOnce()
{
    ScanRun run({"--silent"});
    QVERIFY2(run.started, qPrintable(run.sim.Failure()));
    QVERIFY(run.scan.Start(1, 128, 1000ms));
    QVERIFY(run.WaitForLog(QStringLiteral(" <- 01 03")));

    run.scan.Stop();
    // Reported before Stop returned, and the line is free for the next exchange at once.
    QCOMPARE(run.end, std::optional(ScanEnd::Stopped));
    QVERIFY(!run.scan.Running());
    QVERIFY(!run.transactions.Running());
    QVERIFY(run.transactions.Send(ReadRequest(0x00, 2), 9, nullptr, 100ms));
    QVERIFY(run.WaitForLog(QStringLiteral(" <- 09 03")));
    QTest::qWait(1200); // past the stopped request's time-out: nothing more comes of it
    QCOMPARE(run.asked, QList<int>{1});
    QCOMPARE(run.sim.Received().size(), 2);
    run.scan.Stop(); // nothing when stopped
    QCOMPARE(run.end, std::optional(ScanEnd::Stopped));
}

void BusScanTest::lostPortEndsTheScan()
{
    ScanRun run({"--silent"});
    QVERIFY2(run.started, qPrintable(run.sim.Failure()));
    QVERIFY(run.scan.Start(1, 128, 200ms));
    QVERIFY(run.WaitForLog(QStringLiteral(" <- 02 03")));
    QVERIFY(run.sim.Stop(SIGTERM));
    QVERIFY(run.WaitForEnd(5000));
    QCOMPARE(*run.end, ScanEnd::PortFailed);
    QVERIFY(!run.failure.isEmpty());
    QVERIFY(!run.scan.Running());
}

void BusScanTest::refusesABadStart_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("address 0") << 0 << 5 << 40;
    QTest::newRow("address 248") << 1 << 248 << 40;
    QTest::newRow("reversed") << 9 << 3 << 40;
    QTest::newRow("no time-out") << 1 << 5 << 0;
}

void BusScanTest::refusesABadStart()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, timeoutMs);

    ScanRun run({"--silent"});
    QVERIFY2(run.started, qPrintable(run.sim.Failure()));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             run.scan.Start(first, last, std::chrono::milliseconds(timeoutMs)));
    QVERIFY(!run.scan.Running());
    QVERIFY(run.asked.isEmpty());

    // One scan at a time.
    QVERIFY(run.scan.Start(1, 2, 200ms));
    QVERIFY(!run.scan.Start(1, 2, 200ms));
}

QTEST_GUILESS_MAIN(BusScanTest)
#include "tst_bus_scan.moc"
