// The request side: which request goes out on which tick, with which bytes, and what a failed
// send leaves behind.

#include "engine_rig.h"

#include <QtTest>

#include <limits>

using namespace enginetest;
using olvenor::LinkState;

class EngineRequests : public QObject {
    Q_OBJECT
private slots:
    void frameOnTheWire_data();
    void frameOnTheWire();
    void serviceOrderOnePerTick();
    void commandWaitsForDataReply();
    void repeatedClicksGiveOneRequest();
    void valuesReadAtSendTime();
    void failedSend_data();
    void failedSend();
    void failedWriteDisarmsLeftoverReception();
    void portClosedCommandsWait();
    void pollCadence();
    void commandOnDuePollTick();
    void pollBoxUncheckedForLong();
    void establishLinkWhileAwaitingReply();
    void establishLinkAfterExpiry();
    void establishLinkWithReplyWaiting();
    void establishLinkRestartsPollCount();
};

void EngineRequests::frameOnTheWire_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("field"); // text of the command's value field
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("replyLen");
    QTest::addColumn<int>("kind");

    auto hexWithCrc = [](const char* frame) { return WithCrc(Hex(frame)).toHex(' ').toUpper(); };

    QTest::newRow("poll") << Cmd::Poll << "1" << "" << QByteArray("01 03 00 00 00 02 C4 0B") << 9 << 0;
    QTest::newRow("checksum") << Cmd::Checksum << "1" << "" << QByteArray("01 03 00 35 00 02 D4 05") << 9 << 1;
    QTest::newRow("status") << Cmd::Status << "1" << "" << QByteArray("01 03 00 23 00 01 75 C0") << 7 << 5;
    QTest::newRow("thresholds") << Cmd::Thresholds << "1" << "" << QByteArray("01 03 00 02 00 04 E5 C9") << 13 << 4;
    QTest::newRow("threshold1 7") << Cmd::Threshold1 << "1" << "7"
        << QByteArray("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD") << 8 << 2;
    QTest::newRow("threshold2 11") << Cmd::Threshold2 << "1" << "11"
        << hexWithCrc("01 10 00 20 00 03 06 00 04 04 11 00 00") << 8 << 3;
    QTest::newRow("zero -3,25") << Cmd::Zero << "7" << "-3,25"
        << hexWithCrc("07 10 00 20 00 03 06 00 01 85 32 50 00") << 8 << 10;
    QTest::newRow("span 42,8") << Cmd::Span << "1" << "42,8"
        << hexWithCrc("01 10 00 20 00 03 06 00 02 04 42 80 00") << 8 << 11;
    QTest::newRow("address 5") << Cmd::Address << "5" << ""
        << QByteArray("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6") << 8 << 9;
    QTest::newRow("address 128") << Cmd::Address << "128" << ""
        << hexWithCrc("00 10 00 20 00 03 06 00 05 03 12 80 00") << 8 << 9;
    QTest::newRow("address text 300") << Cmd::Poll << "300" << ""
        << hexWithCrc("2C 03 00 00 00 02") << 9 << 0;
    QTest::newRow("address text not a number") << Cmd::Checksum << "abc" << ""
        << QByteArray("01 03 00 35 00 02 D4 05") << 9 << 1;
}

void EngineRequests::frameOnTheWire()
{
    QFETCH(Cmd, cmd);
    QFETCH(QString, address);
    QFETCH(QString, field);
    QFETCH(QByteArray, wire);
    QFETCH(int, replyLen);
    QFETCH(int, kind);

    Rig rig;
    rig.panel.address = address;
    rig.setValue(cmd, field);

    rig.send(cmd);

    QCOMPARE(rig.errors, 0);
    QCOMPARE(rig.takeWire(), wire);
    const LinkState& s = rig.st();
    QCOMPARE(int(s.ReplyLen), replyLen);
    QCOMPARE(int(s.RequestKind), kind);
    QCOMPARE(int(s.Busy), 1);
    QCOMPARE(int(s.Receiving), 1);
    QCOMPARE(int(s.RecvPos), 0);
    QVERIFY(rig.timer.running);
    QCOMPARE(rig.timer.starts, 1);
    QVERIFY(rig.panel.log.isEmpty());
}

// All eight commands pending: one frame per tick, in the fixed order, each only once the
// previous exchange is over; the tick that reports a time-out sends nothing.
void EngineRequests::serviceOrderOnePerTick()
{
    Rig rig;
    rig.panel.polling = false;
    for (Cmd c : {Cmd::Span, Cmd::Zero, Cmd::Threshold2, Cmd::Threshold1, Cmd::Status,
                  Cmd::Thresholds, Cmd::Checksum, Cmd::Address})
        rig.raise(c);

    QList<int> kinds;
    for (int round = 0; round < 8; ++round) {
        rig.tick();
        const QByteArray frame = rig.takeWire();
        QVERIFY2(frame.size() == 8 * 3 - 1 || frame.size() == 15 * 3 - 1, frame.constData());
        kinds << rig.st().RequestKind;

        rig.tick(5); // busy: nothing more goes out
        QVERIFY(rig.takeWire().isEmpty());
        QVERIFY(rig.expire());
        rig.tick(); // reports the time-out only
        QVERIFY(rig.takeWire().isEmpty());
        QCOMPARE(int(rig.st().Busy), 0);
    }
    QCOMPARE(kinds, (QList<int>{9, 1, 4, 5, 2, 3, 10, 11}));
    rig.tick(10);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.panel.log,
             (QStringList{"Присвоение адреса - ошибка  связи", "Запрос конт. суммы - ошибка связи",
                          "Запрос порогов - ошибка  связи", "Установка ПОРОГ1 - ошибка связи",
                          "Установка ПОРОГ2 - ошибка  связи", "Корректировка - ошибка связи",
                          "Корректировка - ошибка связи"}));
}

// Checksum clicked while a data request is outstanding: after the data reply both the checksum
// and the status are pending; the checksum goes first, the status after its reply.
void EngineRequests::commandWaitsForDataReply()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.takeWire();
    rig.raise(Cmd::Checksum);
    rig.tick(3);
    QVERIFY(rig.takeWire().isEmpty());

    rig.feed(kDataReply428);
    rig.tick();
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - ок"});
    QVERIFY(rig.engine.Paused());
    rig.engine.PauseEnded();

    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(int(rig.st().PendingStatus), 1);
    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    rig.feed(ReadReply("12 AB 00 FF"));
    rig.tick();
    QVERIFY(rig.takeWire().isEmpty()); // the handling tick sends nothing
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 23 00 01 75 C0"));
}

void EngineRequests::repeatedClicksGiveOneRequest()
{
    Rig rig;
    rig.panel.polling = false;
    for (int i = 0; i < 3; ++i)
        rig.raise(Cmd::Thresholds);
    rig.tick();
    rig.raise(Cmd::Thresholds); // clicked again while its request is outstanding
    rig.raise(Cmd::Thresholds);
    rig.feed(ReadReply("05 70 00 00 04 11 00 00"));
    rig.tick(20);
    // Once served, a click while busy queues exactly one more.
    QCOMPARE(rig.takeWire(),
             QByteArray("01 03 00 02 00 04 E5 C9 01 03 00 02 00 04 E5 C9"));
}

void EngineRequests::valuesReadAtSendTime()
{
    Rig rig;
    rig.raise(Cmd::Threshold1);
    rig.panel.fields[ValueField::Edit3] = "9,5";
    rig.panel.address = "2";
    rig.tick();
    QCOMPARE(rig.takeWire(), WithCrc(Hex("02 10 00 20 00 03 06 00 03 05 95 00 00")).toHex(' ').toUpper());
}

void EngineRequests::failedSend_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("failAtWrite");
    QTest::addColumn<int>("bytesOnWire");
    QTest::addColumn<QString>("error"); // empty: any message

    QTest::newRow("not a number") << Cmd::Threshold1 << "abc" << 0 << 0
                                  << "'abc' is not a valid floating point value";
    QTest::newRow("empty field") << Cmd::Zero << "" << 0 << 0
                                 << "'' is not a valid floating point value";
    QTest::newRow("point in a comma locale") << Cmd::Span << "42.8" << 0 << 0
                                             << "'42.8' is not a valid floating point value";
    QTest::newRow("too large to encode") << Cmd::Threshold2 << "2000000" << 0 << 0 << "";
    QTest::newRow("first write fails") << Cmd::Checksum << "" << 1 << 0
                                       << "WriteFile function failed (win error code: 5)";
    QTest::newRow("write fails mid-frame") << Cmd::Threshold1 << "7" << 6 << 5
                                           << "WriteFile function failed (win error code: 5)";
    QTest::newRow("last CRC byte fails") << Cmd::Address << "" << 15 << 14
                                         << "WriteFile function failed (win error code: 5)";
}

// A send that fails shows one error, drops its command, writes nothing it could avoid and
// leaves the engine free for the next request.
void EngineRequests::failedSend()
{
    QFETCH(Cmd, cmd);
    QFETCH(QString, field);
    QFETCH(int, failAtWrite);
    QFETCH(int, bytesOnWire);
    QFETCH(QString, error);

    Rig rig;
    rig.setValue(cmd, field);
    rig.port.failAtWrite = failAtWrite;
    rig.raise(cmd);
    rig.raise(Cmd::Poll);

    rig.tick();
    QCOMPARE(rig.errors, 1);
    if (!error.isEmpty())
        QCOMPARE(rig.lastError, error);
    QCOMPARE(rig.port.wire.size(), bytesOnWire);
    rig.port.wire.clear();
    const LinkState& s = rig.st();
    QCOMPARE(int(s.Busy), 0);
    QCOMPARE(int(s.Receiving), 0);
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(s.PendingAddress + s.PendingChecksum + s.PendingThreshold1 + s.PendingThreshold2 +
                 s.PendingZero + s.PendingSpan),
             0);

    rig.tick(); // the poll goes out
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    rig.tick(1000);
    QCOMPARE(rig.errors, 1);
    QVERIFY(rig.takeWire().isEmpty());
    QVERIFY(rig.panel.log.isEmpty());
}

// A failed write after a timed-out exchange must not let that exchange's late bytes complete a
// "reply" to the request that never went out.
void EngineRequests::failedWriteDisarmsLeftoverReception()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.feed(kDataReply428.left(3));
    rig.expire();
    rig.tick();
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - нет ответа"});

    rig.port.failAtWrite = 3;
    rig.send(Cmd::Status); // reply of 7: the 3 stored bytes plus 4 more would complete it
    QCOMPARE(rig.errors, 1);
    rig.feed(kDataReply428.mid(3));
    QCOMPARE(int(rig.st().ReplyReady), 0);
    rig.tick(5);
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - нет ответа"});
}

void EngineRequests::portClosedCommandsWait()
{
    Rig rig;
    rig.port.open = false;
    rig.raise(Cmd::Checksum);
    rig.raise(Cmd::Poll);
    rig.tick(2000);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(int(rig.st().PendingChecksum), 1);
    QCOMPARE(int(rig.st().Busy), 0);
    QVERIFY(!rig.engine.TicksUntilWork());

    rig.port.open = true;
    QCOMPARE(rig.engine.TicksUntilWork(), std::optional<std::uint32_t>(1));
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    rig.feed(ReadReply("00 00 00 01"));
    rig.tick(2);
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// The poll goes out on the 301st tick that starts with Busy clear; busy ticks do not count.
void EngineRequests::pollCadence()
{
    Rig rig;
    rig.engine.EstablishLink();
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(rig.st().PollTicks, 0);

    rig.tick(1500); // a slow detector: all these ticks are busy
    rig.expire();
    rig.tick(); // reports; still a busy tick
    QCOMPARE(rig.st().PollTicks, 0);
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// A command served on the tick on which the count first passes 300 delays the poll to the next
// free tick without a command; only then does the count restart.
void EngineRequests::commandOnDuePollTick()
{
    Rig rig;
    rig.st().PollTicks = 300;
    rig.send(Cmd::Checksum);
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(rig.st().PollTicks, 301);
    rig.feed(ReadReply("00 00 00 00"));
    rig.tick();
    QCOMPARE(rig.st().PollTicks, 301);
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(rig.st().PollTicks, 0);
}

void EngineRequests::pollBoxUncheckedForLong()
{
    Rig rig;
    rig.panel.polling = false;
    rig.tick(5000);
    QCOMPARE(rig.st().PollTicks, 5000);
    // Weeks of 1 ms ticks: the count stops at its top instead of wrapping.
    rig.engine.SkipIdleTicks(std::numeric_limits<std::uint32_t>::max());
    rig.tick(10);
    QCOMPARE(rig.st().PollTicks, std::numeric_limits<std::int32_t>::max());
    QVERIFY(rig.takeWire().isEmpty());

    rig.panel.polling = true;
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// Pressed while a request waits for its reply: the rest of that reply is dropped, the next
// request goes out at once and gets a full time-out of its own, which reports it by name.
void EngineRequests::establishLinkWhileAwaitingReply()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.feed(kDataReply428.left(4));
    rig.engine.EstablishLink();
    QCOMPARE(rig.st().PollTicks, 0);
    rig.feed(kDataReply428.mid(4)); // dropped: reception is off
    QCOMPARE(int(rig.st().ReplyReady), 0);

    rig.raise(Cmd::Checksum);
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B 01 03 00 35 00 02 D4 05"));
    QCOMPARE(rig.timer.starts, 2); // restarted, not left to run out for the earlier request
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.panel.log, QStringList{"Запрос конт. суммы - ошибка связи"});
    QCOMPARE(rig.st().LinkFaults, 0);
}

// Pressed after the time-out fired but before it was reported: the report still names the lost
// request and comes first; the pending command goes out on the tick after.
void EngineRequests::establishLinkAfterExpiry()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.takeWire();
    rig.expire();
    rig.engine.EstablishLink();
    rig.raise(Cmd::Checksum);

    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - нет ответа"});
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QVERIFY(rig.timer.running);
    QCOMPARE(int(rig.st().Busy), 1);
}

void EngineRequests::establishLinkWithReplyWaiting()
{
    Rig rig;
    rig.send(Cmd::Thresholds);
    rig.takeWire();
    rig.feed(ReadReply("05 70 00 00 04 11 00 00"));
    rig.engine.EstablishLink();
    rig.raise(Cmd::Checksum);

    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.panel.log, QStringList{"Запрос порогов - ок"});
    QCOMPARE(rig.panel.displays, (QStringList{"Edit3=7", "Edit4=11"}));
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

void EngineRequests::establishLinkRestartsPollCount()
{
    Rig rig;
    rig.tick(200);
    rig.st().LinkFaults = 2;
    rig.st().PendingZero = 1;
    rig.port.open = false; // keep the command waiting
    rig.engine.EstablishLink();
    QCOMPARE(rig.st().PollTicks, 0);
    QCOMPARE(rig.st().LinkFaults, 2);
    QCOMPARE(int(rig.st().PendingZero), 1);
    rig.st().PendingZero = 0;
    rig.port.open = true;
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

QTEST_APPLESS_MAIN(EngineRequests)
#include "tst_engine_requests.moc"
