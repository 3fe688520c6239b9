// The listening tap: every byte of the line, once and in order, at the line's pace; nothing
// written to it counts; nobody reading it costs the line nothing.

#include "sim_rig.h"
#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <unistd.h>

using olvenor::testing::Hex;
using olvenor::testing::OpenRawTerminal;
using olvenor::testing::ReadFd;

namespace {

const QByteArray kStatusReply = Hex("01 03 02 00 00 B8 44");
const QByteArray kThresholdWrite =
    olvenor::testing::WithCrc(Hex("01 10 00 20 00 03 06 00 03 05 90 00 00"));
const QByteArray kWriteReply = Hex("01 10 00 20 00 03 81 C2");
const QByteArray kForeignPoll = Hex("02 03 00 00 00 02 C4 38");

// The bytes of each read from fd until count have come, with when each read came.
struct Piece {
    QByteArray bytes;
    qint64 atMs;
};
QList<Piece> ReadTimed(int fd, int count, int timeoutMs)
{
    QList<Piece> pieces;
    QElapsedTimer clock;
    clock.start();
    int got = 0;
    while (got < count && clock.elapsed() < timeoutMs) {
        const QByteArray bytes = ReadFd(fd, count - got, 5);
        if (bytes.isEmpty())
            continue;
        pieces.append({bytes, clock.elapsed()});
        got += int(bytes.size());
    }
    return pieces;
}

QByteArray Joined(const QList<Piece>& pieces)
{
    QByteArray all;
    for (const Piece& piece : pieces)
        all += piece.bytes;
    return all;
}

} // namespace

class SimTap : public QObject {
    Q_OBJECT

private slots:
    void carriesEveryByteOnceInOrder();
    void repliesOnTheTapAtTheLinesPace();
    void whatIsWrittenToTheTapIsIgnored();
    void aTapNobodyReadsNeverSlowsTheLine();

private:
    QTemporaryDir dir_;
};

void SimTap::carriesEveryByteOnceInOrder()
{
    const QString tap = dir_.filePath(QStringLiteral("every"));
    SimRig sim({"--tap", tap});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY(QFileInfo(tap).isSymLink());
    const int listener = OpenRawTerminal(tap);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });

    // Requests and replies as a master polls: a reading, the status, a write, one for another
    // address that nobody answers, a torn CRC.
    const QByteArray badCrc = Hex("01 03 00 00 00 02 C4 0C");
    const QList<QByteArray> exchange = {kDataPoll,       kDataReply,  StatusRead(1), kStatusReply,
                                        kThresholdWrite, kWriteReply, kForeignPoll,  badCrc,
                                        kDataPoll,       kDataReply};
    QByteArray expected;
    int requests = 0;
    for (int i = 0; i < exchange.size(); ++i) {
        expected += exchange[i];
        const bool request = i == 0 || i == 2 || i == 4 || i == 6 || i == 7 || i == 8;
        if (!request)
            continue;
        sim.send(exchange[i]);
        ++requests;
        if (i == 6 || i == 7) // unanswered: logged, and nothing on the line
            QVERIFY(sim.waitForLog(QStringLiteral(" <- "), requests));
        else
            QCOMPARE(sim.read(int(exchange[i + 1].size())).toHex(' '), exchange[i + 1].toHex(' '));
    }
    const QByteArray heard = Joined(ReadTimed(listener, int(expected.size()), 3000));
    QCOMPARE(heard.toHex(' '), expected.toHex(' '));
    QCOMPARE(ReadFd(listener, 1, 200).toHex(' '), QByteArray());

    QVERIFY(sim.stop(SIGTERM));
    QVERIFY(!QFileInfo::exists(tap) && !QFileInfo(tap).isSymLink());
}

// At 600 bit/s a byte takes 16,7 ms: a paced reply comes over the tap spread as on the line,
// after a silence that closes the request.
void SimTap::repliesOnTheTapAtTheLinesPace()
{
    const QString tap = dir_.filePath(QStringLiteral("pace"));
    SimRig sim({"--tap", tap, "--pace", "--baud", "600"});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const int listener = OpenRawTerminal(tap);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });

    sim.send(kDataPoll);
    const QList<Piece> pieces =
        ReadTimed(listener, int(kDataPoll.size() + kDataReply.size()), 3000);
    QCOMPARE(Joined(pieces).toHex(' '), (kDataPoll + kDataReply).toHex(' '));
    QCOMPARE(sim.read(9).toHex(' '), kDataReply.toHex(' '));
    // The request comes whole; the reply's nine bytes after it, over about 150 ms.
    QCOMPARE(pieces.first().bytes.left(8).toHex(' '), kDataPoll.toHex(' '));
    QVERIFY2(pieces.size() >= 4, QByteArray::number(pieces.size()));
    const qint64 replySpan = pieces.last().atMs - pieces[1].atMs;
    QVERIFY2(replySpan >= 100, QByteArray::number(replySpan));
}

void SimTap::whatIsWrittenToTheTapIsIgnored()
{
    const QString tap = dir_.filePath(QStringLiteral("ignored"));
    SimRig sim({"--tap", tap});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const int listener = OpenRawTerminal(tap);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });

    // A request written on the tap is no request on the line, and comes back from nowhere.
    const QByteArray written = kDataPoll + QByteArray(3000, '\x55');
    QCOMPARE(::write(listener, written.constData(), std::size_t(written.size())),
             ssize_t(written.size()));
    QCOMPARE(sim.readFor(300).toHex(' '), QByteArray());
    QCOMPARE(ReadFd(listener, 1, 100).toHex(' '), QByteArray());
    QVERIFY(!sim.log().contains(QStringLiteral(" <- ")));
    // Told, every byte of it, so that a listener that must send nothing is seen to.
    const auto told = [&sim] {
        qsizetype bytes = 0;
        const QRegularExpression count(QStringLiteral("от слушателя получено байт: (\\d+)"));
        for (auto match = count.globalMatch(sim.log()); match.hasNext();)
            bytes += match.next().captured(1).toLongLong();
        return bytes;
    };
    QTRY_COMPARE_WITH_TIMEOUT(told(), written.size(), 5000);

    sim.send(kDataPoll);
    QCOMPARE(sim.read(9).toHex(' '), kDataReply.toHex(' '));
    QCOMPARE(ReadFd(listener, 17, 2000).toHex(' '), (kDataPoll + kDataReply).toHex(' '));
}

// Replies of 3 kB fill a tap nobody reads within a few polls: the line's replies stay as fast
// and whole, the tap is said once to be dropping bytes, and a listener that opens it then hears
// the line from that moment on, nothing from before.
void SimTap::aTapNobodyReadsNeverSlowsTheLine()
{
    const QString tap = dir_.filePath(QStringLiteral("unread"));
    const QString extra = QString(QStringLiteral("AA ")).repeated(3000).trimmed();
    SimRig sim({"--tap", tap, "--extra", extra});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const int reply = 9 + 3000;

    qint64 slowest = 0;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer clock;
        clock.start();
        sim.send(kDataPoll);
        const QByteArray got = sim.read(reply, 3000);
        QCOMPARE(got.size(), qsizetype(reply));
        QCOMPARE(got.left(9).toHex(' '), kDataReply.toHex(' '));
        slowest = std::max(slowest, clock.elapsed());
    }
    QVERIFY2(sim.waitForLog(QStringLiteral("никто не читает")), qPrintable(sim.log().right(500)));
    QCOMPARE(int(sim.log().count(QStringLiteral("никто не читает"))), 1);
    QVERIFY(!sim.log().contains(QStringLiteral("не доставлен")));
    qInfo("the slowest of 60 replies of %d bytes came in %lld ms", reply, slowest);
    QVERIFY2(slowest < 250, QByteArray::number(slowest));

    const int listener = OpenRawTerminal(tap);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    QTest::qWait(200); // the simulator sees the open
    sim.send(kDataPoll);
    QCOMPARE(sim.read(reply, 3000).size(), qsizetype(reply));
    const QByteArray heard = ReadFd(listener, 8 + reply, 3000);
    QCOMPARE(heard.left(17).toHex(' '), (kDataPoll + kDataReply).toHex(' '));
    QCOMPARE(heard.size(), qsizetype(8 + reply));
    QCOMPARE(ReadFd(listener, 1, 200).size(), qsizetype(0));
    QVERIFY(sim.waitForLog(QStringLiteral("отвод открыли; пока его не читали, пропущено байт")));
}

QTEST_GUILESS_MAIN(SimTap)
#include "tst_sim_tap.moc"
