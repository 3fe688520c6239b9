// Reply assembly, reply handling and time-out reporting: what reaches the displays and the log.

#include "engine_rig.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace enginetest;
using olvenor::LinkState;

class EngineReplies : public QObject {
    Q_OBJECT
private slots:
    void assembly_data();
    void assembly();
    void cutShortThenLate();
    void noiseBeforeAnyRequest();
    void floodNeverPassesBuffer();
    void leftoverPositionPastReplyLength();
    void replyPerKind_data();
    void replyPerKind();
    void statusByte_data();
    void statusByte();
    void timeoutPerKind_data();
    void timeoutPerKind();
    void sharedFaultCount_data();
    void sharedFaultCount();
    void replyAndTimeoutInOneTick();
    void undecodableValue_data();
    void undecodableValue();
    void pauseHoldsTheExchange();
    void bytesHeldDuringPause();
};

// A data reply followed by three stray bytes, delivered in the given event sizes.
void EngineReplies::assembly_data()
{
    QTest::addColumn<QList<int>>("events");
    QTest::addColumn<int>("readyAtEvent");

    QTest::newRow("whole") << QList<int>{9} << 0;
    QTest::newRow("4 then 5") << QList<int>{4, 5} << 1;
    QTest::newRow("byte by byte") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1} << 8;
    QTest::newRow("12 for 9") << QList<int>{12} << 0;
    QTest::newRow("8 then 4") << QList<int>{8, 4} << 1;
}

void EngineReplies::assembly()
{
    QFETCH(QList<int>, events);
    QFETCH(int, readyAtEvent);

    Rig rig;
    rig.send(Cmd::Poll);
    const QByteArray stream = kDataReply428 + Hex("AA BB CC");
    int at = 0;
    for (int i = 0; i < events.size(); ++i) {
        rig.feed(stream.mid(at, events[i]));
        at += events[i];
        QCOMPARE(int(rig.st().ReplyReady), i >= readyAtEvent ? 1 : 0);
    }
    const LinkState& s = rig.st();
    QCOMPARE(int(s.RecvPos), 0);
    QCOMPARE(int(s.Receiving), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.RecvBuf.data()), 12),
             kDataReply428 + QByteArray(3, '\0'));
    QVERIFY(rig.timer.running); // only the tick stops it

    rig.tick();
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - ок"});
    QCOMPARE(rig.panel.displays, QStringList{"Label1=C   42,8  %НКПР"});
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(s.Busy), 0);
}

// A reply cut short times out; its rest, arriving after the report, is handled on the next tick
// as the reply to that request, before any new request goes out.
void EngineReplies::cutShortThenLate()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.feed(kDataReply428.left(5));
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.panel.log, QStringList{"Запрос данных - нет ответа"});
    const LinkState& s = rig.st();
    QCOMPARE(int(s.Receiving), 1);
    QCOMPARE(int(s.RecvPos), 5);
    QCOMPARE(int(s.Busy), 0);

    rig.takeWire();
    rig.raise(Cmd::Checksum);
    rig.feed(kDataReply428.mid(5));
    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.panel.log, (QStringList{"Запрос данных - нет ответа", "Запрос данных - ок"}));
    QCOMPARE(s.LinkFaults, 0);
    rig.engine.PauseEnded();
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

void EngineReplies::noiseBeforeAnyRequest()
{
    Rig rig;
    rig.panel.polling = false;
    for (int n = 0; n < 20; ++n) {
        rig.feed(QByteArray(1, char(n)));
        rig.tick();
    }
    const LinkState& s = rig.st();
    QCOMPARE(int(s.ReplyReady), 0);
    QCOMPARE(int(s.RecvPos), 0);
    QVERIFY(std::all_of(s.RecvBuf.begin(), s.RecvBuf.end(), [](auto b) { return b == 0; }));
    QVERIFY(rig.panel.log.isEmpty());
}

// Random bytes in random events, mixed with ticks, time-outs and commands: the store stays
// inside the expected length and the buffer, and only the reply side ever reports.
void EngineReplies::floodNeverPassesBuffer()
{
    Rig rig;
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 20000; ++step) {
        switch (pick(6)) {
        case 0: rig.expire(); break;
        case 1: rig.raise(Cmd(pick(9))); break;
        case 2: rig.engine.PauseEnded(); break;
        default: {
            QByteArray bytes(pick(40), '\0');
            for (auto& b : bytes)
                b = char(pick(256));
            rig.feed(bytes);
        }
        }
        rig.tick();
        const LinkState& s = rig.st();
        QVERIFY(s.RecvPos <= s.ReplyLen);
        QVERIFY(s.RecvPos < s.RecvBuf.size());
    }
    QVERIFY(!rig.panel.log.isEmpty());
}

// However reception was left, the store stops at the end of the buffer.
void EngineReplies::leftoverPositionPastReplyLength()
{
    Rig rig;
    LinkState& s = rig.st();
    s.Receiving = 1;
    s.ReplyLen = 200;
    s.RecvPos = 80;
    rig.feed(QByteArray(100, char(0x55)));
    QCOMPARE(int(s.RecvPos), 84);
    QCOMPARE(int(s.ReplyReady), 0);

    s.ReplyLen = 7;
    s.RecvPos = 9;
    rig.feed(QByteArray(10, char(0x66)));
    QCOMPARE(int(s.RecvPos), 9);
    QCOMPARE(int(s.ReplyReady), 0);
}

void EngineReplies::replyPerKind_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("displays");

    struct Kind {
        const char* name;
        Cmd cmd;
        QByteArray reply;
        const char* good;
        QStringList goodDisplays;
        const char* bad;
    };
    const Kind kinds[] = {
        {"data", Cmd::Poll, kDataReply428, "Запрос данных - ок", {"Label1=C   42,8  %НКПР"},
         "Запрос данных - ошибка "},
        {"checksum", Cmd::Checksum, ReadReply("12 AB 00 FF"), "Запрос конт. суммы - ок ",
         {"Label5=ВЕР.ПО 1.1  12AB00FF"}, "Запрос конт. суммы - ошибка"},
        {"thresholds", Cmd::Thresholds, ReadReply("05 70 00 00 04 11 00 00"),
         "Запрос порогов - ок", {"Edit3=7", "Edit4=11"}, "Запрос порогов - ошибка "},
        {"status", Cmd::Status, ReadReply("00 00"), nullptr,
         {"Label6=Статус  - НОРМА@0,128,0"}, "Запрос коэффициента - ошибка "},
        {"threshold1", Cmd::Threshold1, WriteReply(), "Установка ПОРОГ1 - ок", {},
         "Установка ПОРОГ1 - ошибка"},
        {"threshold2", Cmd::Threshold2, WriteReply(), "Установка ПОРОГ2 - ок", {},
         "Установка ПОРОГ2 - ошибка"},
        {"address", Cmd::Address, WriteReply(), "Присвоение - ок", {},
         "Присвоение адреса - ошибка"},
        {"zero", Cmd::Zero, WriteReply(), "Корректировка - ок", {}, "Корректировка - ошибка"},
        {"span", Cmd::Span, WriteReply(), "Корректировка - ок", {}, "Корректировка - ошибка"},
    };
    for (const Kind& k : kinds) {
        QTest::addRow("%s good", k.name) << k.cmd << k.reply << false
                                         << (k.good ? QStringList{k.good} : QStringList{})
                                         << k.goodDisplays;
        QTest::addRow("%s bad crc", k.name)
            << k.cmd << k.reply << true << QStringList{k.bad} << QStringList{};
    }
}

// A good reply shows its values and logs its line; a bad one only logs, and neither the
// displays nor the fault count nor the status request follow from it.
void EngineReplies::replyPerKind()
{
    QFETCH(Cmd, cmd);
    QFETCH(QByteArray, reply);
    QFETCH(bool, corrupt);
    QFETCH(QStringList, log);
    QFETCH(QStringList, displays);

    Rig rig;
    rig.send(cmd);
    rig.st().LinkFaults = 2;
    if (corrupt)
        reply[reply.size() - 1] = char(reply.back() ^ 0x01);
    rig.feed(reply);
    rig.tick();

    QCOMPARE(rig.errors, 0);
    QCOMPARE(rig.panel.log, log);
    QCOMPARE(rig.panel.displays, displays);
    QCOMPARE(int(rig.st().Busy), 0);
    QVERIFY(!rig.timer.running);
    const bool goodData = cmd == Cmd::Poll && !corrupt;
    QCOMPARE(rig.pause.begun, goodData ? 1 : 0);
    QCOMPARE(rig.engine.Paused(), goodData);
    QCOMPARE(int(rig.st().PendingStatus), goodData ? 1 : 0);
    QCOMPARE(rig.st().LinkFaults, goodData ? 0 : 2);
}

void EngineReplies::statusByte_data()
{
    QTest::addColumn<QByteArray>("data"); // bytes 3 and 4 of the reply
    QTest::addColumn<QString>("shown");

    QTest::newRow("07") << Hex("00 07") << "Label6=Статус  - Обрыв@255,255,0";
    QTest::newRow("06: a break outranks threshold 2") << Hex("00 06") << "Label6=Статус  - Обрыв@255,255,0";
    QTest::newRow("05") << Hex("00 05") << "Label6=Статус  - Обрыв@255,255,0";
    QTest::newRow("03") << Hex("00 03") << "Label6=Статус  - Превышен ПОРОГ 2@255,0,0";
    QTest::newRow("02") << Hex("00 02") << "Label6=Статус  - Превышен ПОРОГ 2@255,0,0";
    QTest::newRow("01") << Hex("00 01") << "Label6=Статус  - Превышен ПОРОГ 1@255,0,0";
    QTest::newRow("00") << Hex("00 00") << "Label6=Статус  - НОРМА@0,128,0";
    QTest::newRow("F8") << Hex("00 F8") << "Label6=Статус  - НОРМА@0,128,0";
    QTest::newRow("byte 3 ignored") << Hex("FF 00") << "Label6=Статус  - НОРМА@0,128,0";
}

void EngineReplies::statusByte()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, shown);

    Rig rig;
    rig.send(Cmd::Status);
    rig.feed(WithCrc(Hex("01 03 02") + data));
    rig.tick();
    QCOMPARE(rig.panel.displays, QStringList{shown});
    QVERIFY(rig.panel.log.isEmpty());
}

void EngineReplies::timeoutPerKind_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("data") << Cmd::Poll << QStringList{"Запрос данных - нет ответа"};
    QTest::newRow("status") << Cmd::Status << QStringList{};
    QTest::newRow("checksum") << Cmd::Checksum << QStringList{"Запрос конт. суммы - ошибка связи"};
    QTest::newRow("threshold1") << Cmd::Threshold1 << QStringList{"Установка ПОРОГ1 - ошибка связи"};
    QTest::newRow("threshold2") << Cmd::Threshold2 << QStringList{"Установка ПОРОГ2 - ошибка  связи"};
    QTest::newRow("thresholds") << Cmd::Thresholds << QStringList{"Запрос порогов - ошибка  связи"};
    QTest::newRow("address") << Cmd::Address << QStringList{"Присвоение адреса - ошибка  связи"};
    QTest::newRow("zero") << Cmd::Zero << QStringList{"Корректировка - ошибка связи"};
    QTest::newRow("span") << Cmd::Span << QStringList{"Корректировка - ошибка связи"};
}

// The expiry itself changes only the time-out flag; the next tick reports it and frees the
// engine, and only the tick after may send.
void EngineReplies::timeoutPerKind()
{
    QFETCH(Cmd, cmd);
    QFETCH(QStringList, log);

    Rig rig;
    rig.send(cmd);
    rig.takeWire();
    QVERIFY(rig.expire());
    QCOMPARE(int(rig.st().ReplyTimedOut), 1);
    QCOMPARE(int(rig.st().Busy), 1);
    QVERIFY(!rig.timer.running);

    rig.raise(Cmd::Checksum);
    rig.tick();
    QCOMPARE(rig.panel.log, log);
    QCOMPARE(int(rig.st().Busy), 0);
    QCOMPARE(int(rig.st().ReplyTimedOut), 0);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

// Sequences of exchanges: D data time-out, S status time-out, G good data reply (whose status
// request must then be the next exchange).
void EngineReplies::sharedFaultCount_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QStringList>("log");

    const QString none = "Запрос данных - нет ответа";
    const QString lost = "Запрос данных - ошибка связи";
    const QString ok = "Запрос данных - ок";
    QTest::newRow("four silent polls") << "DDDD" << QStringList{none, none, none, lost};
    QTest::newRow("the cycle repeats") << "DDDDDDDD"
                                       << QStringList{none, none, none, lost, none, none, none, lost};
    QTest::newRow("four status time-outs") << "SSSS" << QStringList{"Запрос статуса - ошибка  связи"};
    QTest::newRow("status and data share the count") << "DSSD" << QStringList{none, lost};
    QTest::newRow("a good reply restarts the count")
        << "DDDGSDDD" << QStringList{none, none, none, ok, none, none, lost};
}

void EngineReplies::sharedFaultCount()
{
    QFETCH(QString, sequence);
    QFETCH(QStringList, log);

    Rig rig;
    for (const QChar step : sequence) {
        const bool status = step == 'S';
        if (!status || !rig.st().PendingStatus)
            rig.raise(status ? Cmd::Status : Cmd::Poll);
        rig.tick();
        QCOMPARE(int(rig.st().RequestKind), status ? 5 : 0);
        if (step == 'G') {
            rig.feed(kDataReply428);
            rig.tick();
            rig.engine.PauseEnded();
        } else {
            QVERIFY(rig.expire());
            rig.tick();
        }
    }
    QCOMPARE(rig.panel.log, log);
}

// A reply completed after the time-out fired but before the tick: both are reported, in order.
void EngineReplies::replyAndTimeoutInOneTick()
{
    Rig rig;
    rig.send(Cmd::Poll);
    QVERIFY(rig.expire());
    rig.feed(kDataReply428);
    rig.tick();
    // Answered, so not reported as unanswered too, and not counted against the link.
    QCOMPARE(rig.panel.log, (QStringList{"Запрос данных - ок"}));
    QCOMPARE(rig.st().LinkFaults, 0);
    QCOMPARE(int(rig.st().Busy), 0);
    QCOMPARE(int(rig.st().ReplyTimedOut), 0);
}

void EngineReplies::undecodableValue_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("displays");

    QTest::newRow("data") << Cmd::Poll << ReadReply("00 FF FF FF") << QStringList{};
    QTest::newRow("first threshold") << Cmd::Thresholds << ReadReply("00 FF FF FF 04 11 00 00")
                                     << QStringList{};
    QTest::newRow("second threshold") << Cmd::Thresholds << ReadReply("05 70 00 00 00 FF FF FF")
                                      << QStringList{"Edit3=7"};
}

// An undecodable value ends that tick with one error and no log line; the engine is free. The
// request was answered, so a time-out that fired just before is not reported afterwards.
void EngineReplies::undecodableValue()
{
    QFETCH(Cmd, cmd);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, displays);

    Rig rig;
    rig.send(cmd);
    rig.st().LinkFaults = 1;
    rig.feed(reply);
    QVERIFY(rig.expire());
    rig.tick();

    QCOMPARE(rig.errors, 1);
    QCOMPARE(rig.lastError, QString("'151515151515' is not a valid integer value"));
    QCOMPARE(rig.panel.displays, displays);
    QVERIFY(rig.panel.log.isEmpty());
    QCOMPARE(int(rig.st().Busy), 0);
    QVERIFY(!rig.timer.running);
    QCOMPARE(rig.pause.begun, 0);
    QCOMPARE(int(rig.st().PendingStatus), 0);
    QCOMPARE(rig.st().LinkFaults, 1);

    rig.takeWire();
    rig.tick();
    QCOMPARE(rig.errors, 1);
    QVERIFY(rig.panel.log.isEmpty());
    QCOMPARE(int(rig.st().ReplyTimedOut), 0);
}

// During the hold after a good reading no tick is served: nothing is counted or sent, and the
// window is never blocked (the engine only waits for PauseEnded).
void EngineReplies::pauseHoldsTheExchange()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.takeWire();
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Paused());
    QCOMPARE(rig.pause.begun, 1);

    const int ticks = rig.st().PollTicks;
    rig.raise(Cmd::Checksum);
    rig.tick(1000);
    rig.engine.SkipIdleTicks(1000);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.st().PollTicks, ticks);
    QVERIFY(!rig.engine.TicksUntilWork());

    rig.engine.PauseEnded();
    QVERIFY(!rig.engine.Paused());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(rig.st().PollTicks, ticks + 1);
}

// Bytes that arrive during the hold are kept, in order, and assembled when it ends.
void EngineReplies::bytesHeldDuringPause()
{
    Rig rig;
    rig.send(Cmd::Poll);
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Paused());

    // Nothing is armed after a complete reply, so stray bytes of the hold end up dropped.
    rig.feed(Hex("01 02 03"));
    rig.engine.PauseEnded();
    LinkState& s = rig.st();
    QCOMPARE(int(s.RecvPos), 0);
    QCOMPARE(int(s.ReplyReady), 0);

    // Armed by hand, as if a request were waiting: the held bytes make its reply at the end.
    s.PendingStatus = 0;
    rig.send(Cmd::Poll);
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Paused());
    s.Receiving = 1;
    s.ReplyLen = 7;
    const QByteArray status = ReadReply("00 01");
    rig.feed(status.left(2));
    rig.feed(status.mid(2));
    QCOMPARE(int(s.RecvPos), 0);
    QCOMPARE(int(s.ReplyReady), 0);

    rig.engine.PauseEnded();
    QCOMPARE(int(s.ReplyReady), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.RecvBuf.data()), 7), status);
}

QTEST_APPLESS_MAIN(EngineReplies)
#include "tst_engine_replies.moc"
