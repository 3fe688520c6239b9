// A port that queues a frame and reports later whether it left: when the reply time-out starts,
// what a frame that never left leaves behind, and ends reported for frames the engine no longer
// awaits.

#include "testing/engine_rig.h"

#include <QtTest>

using namespace olvenor;
using namespace olvenor::testing;

class EngineFrameOnItsWay : public QObject {
    Q_OBJECT
private slots:
    void timeoutStartsWhenTheFrameHasLeft();
    void frameNotSentFreesTheEngine_data();
    void frameNotSentFreesTheEngine();
    void replyBeforeThePortSaysLeft_data();
    void replyBeforeThePortSaysLeft();
    void endsOfFramesNotAwaited_data();
    void endsOfFramesNotAwaited();
    void giveUpTimeoutDoesNotEndTheNextFrame();
};

namespace {

struct QueueingRig : EngineRig {
    QueueingRig() { port.queues = true; }
};

} // namespace

// However long the line takes the frame, the detector gets its whole time to answer after it.
void EngineFrameOnItsWay::timeoutStartsWhenTheFrameHasLeft()
{
    QueueingRig rig;
    rig.send(Command::DataPoll);
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    QVERIFY(rig.state().frameOnItsWay);
    QVERIFY(!rig.timer.running);
    QCOMPARE(rig.engine.TicksUntilWork(), std::nullopt); // only the port's report can help

    rig.request(Command::Checksum);
    rig.tick(3000); // a line stalled far beyond a time-out: nothing else goes out, nothing logged
    QVERIFY(rig.takeWire().isEmpty());
    QVERIFY(rig.log().isEmpty());
    QVERIFY(!rig.timer.running);

    rig.engine.FrameLeft();
    QVERIFY(!rig.state().frameOnItsWay);
    QVERIFY(rig.timer.running);
    QCOMPARE(int(rig.timer.starts), 1);
    rig.feed(kDataReply428);
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - ок"});
    QVERIFY(!rig.timer.running);
}

void EngineFrameOnItsWay::frameNotSentFreesTheEngine_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QByteArray>("bytesBefore"); // arrived while the frame was on its way

    QTest::newRow("data poll") << Command::DataPoll << QByteArray();
    QTest::newRow("threshold write") << Command::WriteThreshold1 << QByteArray();
    // Part of a reply cannot complete a reply to the next request.
    QTest::newRow("poll, torn bytes came") << Command::DataPoll << kDataReply428.left(5);
}

// A failed write: no time-out runs, nothing is logged, the command is not retried, and the
// next request goes out as if the failed one had never been asked for.
void EngineFrameOnItsWay::frameNotSentFreesTheEngine()
{
    QFETCH(Command, cmd);
    QFETCH(QByteArray, bytesBefore);

    QueueingRig rig;
    rig.send(cmd);
    rig.takeWire();
    rig.feed(bytesBefore);
    QVERIFY(rig.engine.FrameNotSent());

    const LinkState& s = rig.state();
    QVERIFY(!s.frameOnItsWay);
    QVERIFY(!s.requestOutstanding);
    QVERIFY(!s.receptionArmed);
    QVERIFY(!rig.timer.running);
    QVERIFY(s.pending.Empty());
    QVERIFY(!rig.engine.FrameNotSent()); // reported once only
    rig.feed(kDataReply428.mid(bytesBefore.size()));
    QVERIFY(!s.replyComplete);

    rig.tick(301); // the poll falls due as it would after any exchange
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    rig.engine.FrameLeft();
    rig.feed(kDataReply428);
    rig.tick();
    QCOMPARE(rig.displays(), QStringList{"concentration=C   42,8  %НКПР"});
    QCOMPARE(rig.log(), QStringList{"Запрос данных - ок"});
    QCOMPARE(rig.errors, 0);
}

void EngineFrameOnItsWay::replyBeforeThePortSaysLeft_data()
{
    QTest::addColumn<bool>("portSaysLeft"); // else: the port's report is a failure

    QTest::newRow("then left") << true;
    QTest::newRow("then not sent") << false;
}

// A quick detector can answer before the port has noticed the frame left: the reply counts, and
// the port's late report changes nothing.
void EngineFrameOnItsWay::replyBeforeThePortSaysLeft()
{
    QFETCH(bool, portSaysLeft);

    QueueingRig rig;
    rig.send(Command::Checksum);
    rig.feed(ReplyFor(Command::Checksum));
    QVERIFY(rig.state().replyComplete);
    if (portSaysLeft)
        rig.engine.FrameLeft();
    else
        QVERIFY(!rig.engine.FrameNotSent());
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос конт. суммы - ок "});
    QVERIFY(!rig.timer.running);
    QVERIFY(!rig.state().frameOnItsWay);
}

void EngineFrameOnItsWay::endsOfFramesNotAwaited_data()
{
    QTest::addColumn<bool>("connectPressed"); // else: nothing was ever sent
    QTest::addColumn<bool>("portSaysLeft");

    QTest::newRow("nothing sent, left") << false << true;
    QTest::newRow("nothing sent, not sent") << false << false;
    QTest::newRow("given up by connect, left") << true << true;
    QTest::newRow("given up by connect, not sent") << true << false;
}

// An end reported for no frame the engine awaits (another user of the port, or a frame given up
// by "Установить связь") neither starts a time-out nor frees anything.
void EngineFrameOnItsWay::endsOfFramesNotAwaited()
{
    QFETCH(bool, connectPressed);
    QFETCH(bool, portSaysLeft);

    QueueingRig rig;
    if (connectPressed) {
        rig.send(Command::DataPoll);
        rig.engine.ConnectPressed();
    }
    const LinkState before = rig.state();
    if (portSaysLeft)
        rig.engine.FrameLeft();
    else
        QVERIFY(!rig.engine.FrameNotSent());
    QCOMPARE(rig.state(), before);
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(rig.timer.starts), 0);
}

// "Установить связь" gives a request up while its time-out runs; the next request's frame is
// slow to leave: the old time-out must not end it, and its own starts when it has left.
void EngineFrameOnItsWay::giveUpTimeoutDoesNotEndTheNextFrame()
{
    QueueingRig rig;
    rig.send(Command::Checksum);
    rig.engine.FrameLeft();
    QVERIFY(rig.timer.running);
    rig.engine.ConnectPressed();
    rig.send(Command::DataPoll);
    QVERIFY(rig.state().frameOnItsWay);
    QVERIFY(!rig.timer.running);
    rig.engine.ReplyTimeoutExpired(); // one already on its way from the host's timer
    rig.tick(5);
    QVERIFY(rig.log().isEmpty());
    QVERIFY(rig.state().requestOutstanding);

    rig.engine.FrameLeft();
    QVERIFY(rig.timer.running);
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - нет ответа"});
}

QTEST_APPLESS_MAIN(EngineFrameOnItsWay)
#include "tst_engine_frame_on_its_way.moc"
