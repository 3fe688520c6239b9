// Reply assembly, reply handling and time-out reporting: what reaches the displays and the log.

#include "testing/engine_rig.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace olvenor;
using namespace olvenor::testing;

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
    void commandWaitsForTheTimedOutRequestsReply_data();
    void commandWaitsForTheTimedOutRequestsReply();
    void replyToAnotherRequest_data();
    void replyToAnotherRequest();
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

    EngineRig rig;
    rig.send(Command::DataPoll);
    const QByteArray stream = kDataReply428 + Hex("AA BB CC");
    int at = 0;
    for (int i = 0; i < events.size(); ++i) {
        rig.feed(stream.mid(at, events[i]));
        at += events[i];
        QCOMPARE(int(rig.state().replyComplete), i >= readyAtEvent ? 1 : 0);
    }
    const LinkState& s = rig.state();
    QCOMPARE(int(s.replyPosition), 0);
    QCOMPARE(int(s.receptionArmed), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.reply.data()), 12),
             kDataReply428 + QByteArray(3, '\0'));
    QVERIFY(rig.timer.running); // only the tick stops it

    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - ок"});
    QCOMPARE(rig.displays(), QStringList{"concentration=C   42,8  %НКПР"});
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(s.requestOutstanding), 0);
}

// A reply cut short times out; its rest, arriving after the report, is handled on the next tick
// as the reply to that request, before any new request goes out.
void EngineReplies::cutShortThenLate()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428.left(5));
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - нет ответа"});
    const LinkState& s = rig.state();
    QCOMPARE(int(s.receptionArmed), 1);
    QCOMPARE(int(s.replyPosition), 5);
    QCOMPARE(int(s.requestOutstanding), 0);

    rig.takeWire();
    rig.request(Command::Checksum);
    rig.feed(kDataReply428.mid(5));
    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.log(), (QStringList{"Запрос данных - нет ответа", "Запрос данных - ок"}));
    QCOMPARE(s.linkFaults, 0);
    rig.engine.HoldEnded();
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

void EngineReplies::noiseBeforeAnyRequest()
{
    EngineRig rig;
    rig.panel.polling = false;
    for (int n = 0; n < 20; ++n) {
        rig.feed(QByteArray(1, char(n)));
        rig.tick();
    }
    const LinkState& s = rig.state();
    QCOMPARE(int(s.replyComplete), 0);
    QCOMPARE(int(s.replyPosition), 0);
    QVERIFY(std::all_of(s.reply.begin(), s.reply.end(), [](auto b) { return b == 0; }));
    QVERIFY(rig.log().isEmpty());
}

// Random bytes in random events, mixed with ticks, time-outs and commands: the store stays
// inside the expected length and the buffer, and only the reply side ever reports.
void EngineReplies::floodNeverPassesBuffer()
{
    EngineRig rig;
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 20000; ++step) {
        switch (pick(6)) {
        case 0:
            rig.expire();
            break;
        case 1:
            rig.request(Command(pick(9)));
            break;
        case 2:
            rig.engine.HoldEnded();
            break;
        default: {
            QByteArray bytes(pick(40), '\0');
            for (auto& b : bytes)
                b = char(pick(256));
            rig.feed(bytes);
        }
        }
        rig.tick();
        const LinkState& s = rig.state();
        QVERIFY(s.replyPosition <= s.expectedReplyLength);
        QVERIFY(s.replyPosition < s.reply.size());
    }
    QVERIFY(!rig.log().isEmpty());
}

// However reception was left, the store stops at the end of the buffer.
void EngineReplies::leftoverPositionPastReplyLength()
{
    EngineRig rig;
    LinkState& s = rig.forceState();
    s.receptionArmed = true;
    s.expectedReplyLength = 200;
    s.replyPosition = 80;
    rig.feed(QByteArray(100, char(0x55)));
    QCOMPARE(int(s.replyPosition), 84);
    QCOMPARE(int(s.replyComplete), 0);

    s.expectedReplyLength = 7;
    s.replyPosition = 9;
    rig.feed(QByteArray(10, char(0x66)));
    QCOMPARE(int(s.replyPosition), 9);
    QCOMPARE(int(s.replyComplete), 0);
}

void EngineReplies::replyPerKind_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("displays");

    struct Kind {
        const char* name;
        Command cmd;
        QByteArray reply;
        const char* good;
        QStringList goodDisplays;
        const char* bad;
    };
    const Kind kinds[] = {
        {"data",
         Command::DataPoll,
         kDataReply428,
         "Запрос данных - ок",
         {"concentration=C   42,8  %НКПР"},
         "Запрос данных - ошибка "},
        {"checksum",
         Command::Checksum,
         ReadReply("12 AB 00 FF"),
         "Запрос конт. суммы - ок ",
         {"checksum=ВЕР.ПО 1.1  12AB00FF"},
         "Запрос конт. суммы - ошибка"},
        {"thresholds",
         Command::ReadThresholds,
         ReadReply("05 70 00 00 04 11 00 00"),
         "Запрос порогов - ок",
         {"threshold1=7", "threshold2=11"},
         "Запрос порогов - ошибка "},
        {"status",
         Command::Status,
         ReadReply("00 00"),
         nullptr,
         {"status=Статус  - НОРМА@0,128,0"},
         "Запрос коэффициента - ошибка "},
        {"threshold1",
         Command::WriteThreshold1,
         WriteReply(),
         "Установка ПОРОГ1 - ок",
         {},
         "Установка ПОРОГ1 - ошибка"},
        {"threshold2",
         Command::WriteThreshold2,
         WriteReply(),
         "Установка ПОРОГ2 - ок",
         {},
         "Установка ПОРОГ2 - ошибка"},
        {"address",
         Command::AssignAddress,
         WriteReply(),
         "Присвоение - ок",
         {},
         "Присвоение адреса - ошибка"},
        {"zero",
         Command::ZeroCorrection,
         WriteReply(),
         "Корректировка - ок",
         {},
         "Корректировка - ошибка"},
        {"span",
         Command::SpanCorrection,
         WriteReply(),
         "Корректировка - ок",
         {},
         "Корректировка - ошибка"},
    };
    for (const Kind& k : kinds) {
        QTest::addRow("%s good", k.name)
            << k.cmd << k.reply << false << (k.good ? QStringList{k.good} : QStringList{})
            << k.goodDisplays;
        QTest::addRow("%s bad crc", k.name)
            << k.cmd << k.reply << true << QStringList{k.bad} << QStringList{};
    }
}

// A good reply shows its values and logs its line; a bad one only logs, and neither the
// displays nor the fault count nor the status request follow from it.
void EngineReplies::replyPerKind()
{
    QFETCH(Command, cmd);
    QFETCH(QByteArray, reply);
    QFETCH(bool, corrupt);
    QFETCH(QStringList, log);
    QFETCH(QStringList, displays);

    EngineRig rig;
    rig.send(cmd);
    rig.panel.address = "6"; // the operator turns to another detector meanwhile
    rig.forceState().linkFaults = 2;
    if (corrupt)
        reply[reply.size() - 1] = char(reply.back() ^ 0x01);
    rig.feed(reply);
    rig.tick();

    QCOMPARE(rig.errors, 0);
    QCOMPARE(rig.log(), log);
    const std::uint8_t sentTo = cmd == Command::AssignAddress ? 0 : 1;
    QCOMPARE(rig.panel.logAddresses, std::vector<std::uint8_t>(log.size(), sentTo));
    QCOMPARE(rig.displays(), displays);
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QVERIFY(!rig.timer.running);
    const bool goodData = cmd == Command::DataPoll && !corrupt;
    QCOMPARE(int(rig.hold.begun), goodData ? 1 : 0);
    QCOMPARE(rig.engine.Holding(), goodData);
    QCOMPARE(int(rig.state().pending.Contains(Command::Status)), goodData ? 1 : 0);
    QCOMPARE(rig.state().linkFaults, goodData ? 0 : 2);
}

void EngineReplies::commandWaitsForTheTimedOutRequestsReply_data()
{
    QTest::addColumn<Command>("timedOut");
    QTest::addColumn<Command>("next");
    QTest::addColumn<QStringList>("log");

    // Every write's echo is the same, and a checksum's reply has the data reply's form.
    QTest::newRow("threshold 1, then threshold 2")
        << Command::WriteThreshold1 << Command::WriteThreshold2
        << QStringList{"Установка ПОРОГ1 - ошибка связи", "Установка ПОРОГ1 - ок",
                       "Установка ПОРОГ2 - ошибка  связи"};
    QTest::newRow("zero correction, then the assignment")
        << Command::ZeroCorrection << Command::AssignAddress
        << QStringList{"Корректировка - ошибка связи", "Корректировка - ок",
                       "Присвоение адреса - ошибка  связи"};
    QTest::newRow("data, then the checksum")
        << Command::DataPoll << Command::Checksum
        << QStringList{"Запрос данных - нет ответа", "Запрос данных - ок",
                       "Запрос конт. суммы - ошибка связи"};
}

// A request times out and the detector answers it 600 ms later, after the operator has asked
// for the next command: that command goes out only once the late reply is in, which is taken for
// the request it answers; the next command's reply is its own (here none comes).
void EngineReplies::commandWaitsForTheTimedOutRequestsReply()
{
    QFETCH(Command, timedOut);
    QFETCH(Command, next);
    QFETCH(QStringList, log);

    EngineRig rig;
    rig.send(timedOut);
    rig.panel.polling = false;
    const QByteArray first = rig.takeWire();
    QVERIFY(rig.expire());
    rig.tick();
    rig.request(next);
    rig.tick(600);
    QVERIFY(rig.takeWire().isEmpty());
    rig.feed(ReplyFor(timedOut));
    rig.tick();
    rig.engine.HoldEnded();
    rig.tick();
    const QByteArray second = rig.takeWire();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(rig.state().sentCommand, next);
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.log(), log);
}

void EngineReplies::replyToAnotherRequest_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logged");

    QTest::newRow("data from another detector")
        << Command::DataPoll << "5" << kDataReply428 << "Запрос данных - ошибка ";
    QTest::newRow("data from the detector asked")
        << Command::DataPoll << "5" << WithCrc(Hex("05 03 04 04 42 80 00")) << "Запрос данных - ок";
    QTest::newRow("a write's echo to a read")
        << Command::Checksum << "1" << WithCrc(Hex("01 10 04 DE AD BE EF"))
        << "Запрос конт. суммы - ошибка";
    QTest::newRow("a read's reply to a write")
        << Command::WriteThreshold1 << "1" << WithCrc(Hex("01 03 00 20 00 03"))
        << "Установка ПОРОГ1 - ошибка";
    QTest::newRow("another detector's echo")
        << Command::WriteThreshold1 << "5" << WriteReply() << "Установка ПОРОГ1 - ошибка";
    // Intact, from the detector asked, for the function asked, yet for another request: once
    // taken as the reply.
    QTest::newRow("a write's echo of other registers")
        << Command::WriteThreshold1 << "1" << WithCrc(Hex("01 10 00 21 00 03"))
        << "Установка ПОРОГ1 - ошибка";
    QTest::newRow("a correction's echo of a write to register 0")
        << Command::ZeroCorrection << "1" << WithCrc(Hex("01 10 00 00 00 01"))
        << "Корректировка - ошибка";
    QTest::newRow("a read's reply of another byte count")
        << Command::DataPoll << "1" << WithCrc(Hex("01 03 06 01 02 03 04"))
        << "Запрос данных - ошибка ";
    // Sent to address 0: whichever detector answers.
    QTest::newRow("the assignment answered from address 0")
        << Command::AssignAddress << "5" << WithCrc(Hex("00 10 00 20 00 03")) << "Присвоение - ок";
    QTest::newRow("the assignment answered from another")
        << Command::AssignAddress << "5" << WriteReply() << "Присвоение - ок";
}

// An intact frame that does not answer the request sent is logged as that request's failed
// reply: no value shown, nothing reported as replied.
void EngineReplies::replyToAnotherRequest()
{
    QFETCH(Command, cmd);
    QFETCH(QString, address);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);

    EngineRig rig;
    rig.panel.address = address.toStdString();
    rig.send(cmd);
    rig.feed(reply);
    rig.tick();
    QCOMPARE(rig.log(), QStringList{logged});
    const bool accepted = logged.endsWith(QStringLiteral("ок"));
    if (cmd == Command::DataPoll)
        QCOMPARE(rig.displays(),
                 accepted ? QStringList{"concentration=C   42,8  %НКПР"} : QStringList{});
    QCOMPARE(int(rig.state().requestOutstanding), 0);
}

void EngineReplies::statusByte_data()
{
    QTest::addColumn<QByteArray>("data"); // bytes 3 and 4 of the reply
    QTest::addColumn<QString>("shown");

    QTest::newRow("07") << Hex("00 07") << "status=Статус  - Обрыв@255,255,0";
    QTest::newRow("06: a break outranks threshold 2")
        << Hex("00 06") << "status=Статус  - Обрыв@255,255,0";
    QTest::newRow("05") << Hex("00 05") << "status=Статус  - Обрыв@255,255,0";
    QTest::newRow("03") << Hex("00 03") << "status=Статус  - Превышен ПОРОГ 2@255,0,0";
    QTest::newRow("02") << Hex("00 02") << "status=Статус  - Превышен ПОРОГ 2@255,0,0";
    QTest::newRow("01") << Hex("00 01") << "status=Статус  - Превышен ПОРОГ 1@255,0,0";
    QTest::newRow("00") << Hex("00 00") << "status=Статус  - НОРМА@0,128,0";
    QTest::newRow("F8") << Hex("00 F8") << "status=Статус  - НОРМА@0,128,0";
    QTest::newRow("byte 3 ignored") << Hex("FF 00") << "status=Статус  - НОРМА@0,128,0";
}

void EngineReplies::statusByte()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, shown);

    EngineRig rig;
    rig.send(Command::Status);
    rig.feed(WithCrc(Hex("01 03 02") + data));
    rig.tick();
    QCOMPARE(rig.displays(), QStringList{shown});
    QVERIFY(rig.log().isEmpty());
}

void EngineReplies::timeoutPerKind_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("data") << Command::DataPoll << QStringList{"Запрос данных - нет ответа"};
    QTest::newRow("status") << Command::Status << QStringList{};
    QTest::newRow("checksum") << Command::Checksum
                              << QStringList{"Запрос конт. суммы - ошибка связи"};
    QTest::newRow("threshold1") << Command::WriteThreshold1
                                << QStringList{"Установка ПОРОГ1 - ошибка связи"};
    QTest::newRow("threshold2") << Command::WriteThreshold2
                                << QStringList{"Установка ПОРОГ2 - ошибка  связи"};
    QTest::newRow("thresholds") << Command::ReadThresholds
                                << QStringList{"Запрос порогов - ошибка  связи"};
    QTest::newRow("address") << Command::AssignAddress
                             << QStringList{"Присвоение адреса - ошибка  связи"};
    QTest::newRow("zero") << Command::ZeroCorrection << QStringList{"Корректировка - ошибка связи"};
    QTest::newRow("span") << Command::SpanCorrection << QStringList{"Корректировка - ошибка связи"};
}

// The expiry itself changes only the time-out flag; the next tick reports it and frees the
// engine, and only the tick after may send.
void EngineReplies::timeoutPerKind()
{
    QFETCH(Command, cmd);
    QFETCH(QStringList, log);

    EngineRig rig;
    rig.send(cmd);
    rig.panel.polling = false;
    rig.panel.address = "6";
    rig.takeWire();
    QVERIFY(rig.expire());
    QCOMPARE(int(rig.state().replyTimedOut), 1);
    QCOMPARE(int(rig.state().requestOutstanding), 1);
    QVERIFY(!rig.timer.running);

    rig.request(Command::Checksum);
    rig.tick();
    QCOMPARE(rig.log(), log);
    const std::uint8_t sentTo = cmd == Command::AssignAddress ? 0 : 1;
    QCOMPARE(rig.panel.logAddresses, std::vector<std::uint8_t>(log.size(), sentTo));
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QCOMPARE(int(rig.state().replyTimedOut), 0);
    QVERIFY(rig.takeWire().isEmpty());
    // A late reply may come for as long again: the command waits until then.
    rig.tick(999);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("06 03 00 35 00 02 D5 B2")); // the next goes to the field's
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
    QTest::newRow("the cycle repeats")
        << "DDDDDDDD" << QStringList{none, none, none, lost, none, none, none, lost};
    QTest::newRow("four status time-outs")
        << "SSSS" << QStringList{"Запрос статуса - ошибка  связи"};
    QTest::newRow("status and data share the count") << "DSSD" << QStringList{none, lost};
    QTest::newRow("a good reply restarts the count")
        << "DDDGSDDD" << QStringList{none, none, none, ok, none, none, lost};
}

void EngineReplies::sharedFaultCount()
{
    QFETCH(QString, sequence);
    QFETCH(QStringList, log);

    EngineRig rig;
    for (const QChar step : sequence) {
        const bool status = step == 'S';
        if (!status || !rig.state().pending.Contains(Command::Status))
            rig.request(status ? Command::Status : Command::DataPoll);
        rig.tick();
        QVERIFY(rig.state().sentCommand == (status ? Command::Status : Command::DataPoll));
        if (step == 'G') {
            rig.feed(kDataReply428);
            rig.tick();
            rig.engine.HoldEnded();
        } else {
            QVERIFY(rig.expire());
            rig.tick();
        }
    }
    QCOMPARE(rig.log(), log);
}

// A reply completed after the time-out fired but before the tick: both are reported, in order.
void EngineReplies::replyAndTimeoutInOneTick()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    QVERIFY(rig.expire());
    rig.feed(kDataReply428);
    rig.tick();
    // Answered, so not reported as unanswered too, and not counted against the link.
    QCOMPARE(rig.log(), (QStringList{"Запрос данных - ок"}));
    QCOMPARE(rig.state().linkFaults, 0);
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QCOMPARE(int(rig.state().replyTimedOut), 0);
}

void EngineReplies::undecodableValue_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("displays");

    QTest::newRow("data") << Command::DataPoll << ReadReply("00 FF FF FF") << QStringList{};
    QTest::newRow("first threshold")
        << Command::ReadThresholds << ReadReply("00 FF FF FF 04 11 00 00") << QStringList{};
    QTest::newRow("second threshold")
        << Command::ReadThresholds << ReadReply("05 70 00 00 00 FF FF FF")
        << QStringList{"threshold1=7"};
}

// An undecodable value ends that tick with one error and no log line; the engine is free. The
// request was answered, so a time-out that fired just before is not reported afterwards.
void EngineReplies::undecodableValue()
{
    QFETCH(Command, cmd);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, displays);

    EngineRig rig;
    rig.send(cmd);
    rig.forceState().linkFaults = 1;
    rig.feed(reply);
    QVERIFY(rig.expire());
    rig.tick();

    QCOMPARE(rig.errors, 1);
    QCOMPARE(rig.lastError, QString("'151515151515' is not a valid integer value"));
    QCOMPARE(rig.displays(), displays);
    QVERIFY(rig.log().isEmpty());
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(rig.hold.begun), 0);
    QCOMPARE(int(rig.state().pending.Contains(Command::Status)), 0);
    QCOMPARE(rig.state().linkFaults, 1);

    rig.takeWire();
    rig.tick();
    QCOMPARE(rig.errors, 1);
    QVERIFY(rig.log().isEmpty());
    QCOMPARE(int(rig.state().replyTimedOut), 0);
}

// During the hold after a good reading no tick is served: nothing is counted or sent, and the
// window is never blocked (the engine only waits for HoldEnded).
void EngineReplies::pauseHoldsTheExchange()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.takeWire();
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Holding());
    QCOMPARE(int(rig.hold.begun), 1);

    const int ticks = rig.state().pollTicks;
    rig.request(Command::Checksum);
    rig.tick(1000);
    rig.engine.SkipIdleTicks(1000);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.state().pollTicks, ticks);
    QVERIFY(!rig.engine.TicksUntilWork());

    rig.engine.HoldEnded();
    QVERIFY(!rig.engine.Holding());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(rig.state().pollTicks, ticks + 1);
}

// Bytes that arrive during the hold are kept, in order, and assembled when it ends.
void EngineReplies::bytesHeldDuringPause()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Holding());

    // Nothing is armed after a complete reply, so stray bytes of the hold end up dropped.
    rig.feed(Hex("01 02 03"));
    rig.engine.HoldEnded();
    LinkState& s = rig.forceState();
    QCOMPARE(int(s.replyPosition), 0);
    QCOMPARE(int(s.replyComplete), 0);

    // Armed by hand, as if a request were waiting: the held bytes make its reply at the end.
    s.pending.Erase(Command::Status);
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(rig.engine.Holding());
    s.receptionArmed = true;
    s.expectedReplyLength = 7;
    const QByteArray status = ReadReply("00 01");
    rig.feed(status.left(2));
    rig.feed(status.mid(2));
    QCOMPARE(int(s.replyPosition), 0);
    QCOMPARE(int(s.replyComplete), 0);

    rig.engine.HoldEnded();
    QCOMPARE(int(s.replyComplete), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.reply.data()), 7), status);
}

QTEST_APPLESS_MAIN(EngineReplies)
#include "tst_engine_replies.moc"
