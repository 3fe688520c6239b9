// The simulator's ways of misbehaving that show in time or over many replies.

#include "sim_rig.h"
#include "testing/byte_array.h"

#include <QElapsedTimer>
#include <QtTest>

#include <poll.h>

using olvenor::testing::CrcIntact;
using olvenor::testing::Hex;

namespace {

// The bytes of one reply as they come, and when.
struct Arrival {
    QByteArray bytes;
    int reads = 0;
    int largestRead = 0;
    qint64 firstByteMs = -1;
    qint64 lastByteMs = -1;
};

Arrival Watch(SimRig& sim, int length, int timeoutMs)
{
    Arrival arrival;
    QElapsedTimer timer;
    timer.start();
    sim.send(kDataPoll);
    while (arrival.bytes.size() < length && timer.elapsed() < timeoutMs) {
        const QByteArray got = sim.read(1, int(timeoutMs - timer.elapsed()));
        if (got.isEmpty())
            break;
        // Whatever else is already waiting belongs to the same read.
        const QByteArray rest = sim.readFor(0);
        const qint64 now = timer.elapsed();
        if (arrival.firstByteMs < 0)
            arrival.firstByteMs = now;
        arrival.lastByteMs = now;
        arrival.bytes += got + rest;
        ++arrival.reads;
        arrival.largestRead = std::max(arrival.largestRead, int(got.size() + rest.size()));
    }
    return arrival;
}

// One poll's outcome: n no reply, g a good reply, b a reply with a bad CRC.
QString Outcomes(const QStringList& arguments, int polls)
{
    SimRig sim(arguments);
    if (!sim.start())
        return sim.why();
    QString outcomes;
    for (int i = 0; i < polls; ++i) {
        sim.send(kDataPoll);
        // Every request ends in the log as a reply sent or not sent.
        const auto settled = [&] {
            const QString log = sim.log();
            return log.count(QStringLiteral(" -> ")) + log.count(QStringLiteral("не отправлен")) >
                   i;
        };
        QElapsedTimer timer;
        timer.start();
        while (!settled() && timer.elapsed() < 5000)
            sim.process().waitForReadyRead(50);
        const QString lastLine = sim.log().trimmed().section('\n', -1);
        if (!lastLine.contains(QStringLiteral(" -> "))) {
            outcomes += 'n';
            continue;
        }
        const QByteArray reply = sim.read(9);
        if (reply.size() != 9)
            return QStringLiteral("short reply ") + QString::fromLatin1(reply.toHex(' '));
        outcomes += CrcIntact(reply) ? 'g' : 'b';
    }
    if (!sim.readFor(100).isEmpty())
        return QStringLiteral("bytes beyond the replies");
    return outcomes;
}

} // namespace

class SimFaults : public QObject {
    Q_OBJECT

private slots:
    void repliesAreTimed_data();
    void repliesAreTimed();
    void faultsHitASeededShare_data();
    void faultsHitASeededShare();
};

void SimFaults::repliesAreTimed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("earliestLastByteMs"); // the reply cannot be complete sooner
    QTest::addColumn<int>("fewestReads");
    QTest::addColumn<int>("largestRead");

    // Longer than the tool's 1000 ms reply time-out.
    QTest::newRow("late reply") << QStringList{"--delay", "1200"} << 1200 << 1 << 9;
    QTest::newRow("in pieces with pauses")
        << QStringList{"--split", "3", "--split-pause", "250"} << 500 << 3 << 3;
    // Ten bits a byte at 600 bit/s: a byte every 16.7 ms, each there once its stop bit is, so
    // the ninth 150 ms after the reply begins.
    QTest::newRow("paced at 600 bit/s") << QStringList{"--pace", "--baud", "600"} << 149 << 3 << 8;
}

void SimFaults::repliesAreTimed()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, earliestLastByteMs);
    QFETCH(int, fewestReads);
    QFETCH(int, largestRead);

    SimRig sim(arguments);
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const Arrival arrival = Watch(sim, 9, earliestLastByteMs + 5000);
    QCOMPARE(arrival.bytes.toHex(' '), kDataReply.toHex(' '));
    QVERIFY2(arrival.lastByteMs >= earliestLastByteMs,
             qPrintable(QString::number(arrival.lastByteMs)));
    QVERIFY2(arrival.reads >= fewestReads, qPrintable(QString::number(arrival.reads)));
    QVERIFY2(arrival.largestRead <= largestRead, qPrintable(QString::number(arrival.largestRead)));
}

void SimFaults::faultsHitASeededShare_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("allowed");

    QTest::newRow("dropped replies")
        << QStringList{"--drop", "0.5", "--seed", "7"} << QStringLiteral("gn");
    QTest::newRow("bad CRCs") << QStringList{"--bad-crc", "0.5", "--seed", "7"}
                              << QStringLiteral("gb");
    QTest::newRow("both") << QStringList{"--drop", "0.3", "--bad-crc", "0.3", "--seed", "11"}
                          << QStringLiteral("gbn");
}

void SimFaults::faultsHitASeededShare()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, allowed);
    constexpr int kPolls = 24;

    const QString outcomes = Outcomes(arguments, kPolls);
    QCOMPARE(outcomes.size(), kPolls);
    for (QChar outcome : allowed)
        QVERIFY2(outcomes.contains(outcome), qPrintable(outcomes));
    for (QChar outcome : outcomes)
        QVERIFY2(allowed.contains(outcome), qPrintable(outcomes));
    // The same seed gives the same pattern.
    QCOMPARE(Outcomes(arguments, kPolls), outcomes);
}

QTEST_GUILESS_MAIN(SimFaults)
#include "tst_sim_faults.moc"
