// The request side: which request goes out on which tick, with which bytes, and what a failed
// send leaves behind.

#include "testing/engine_rig.h"

#include <QtTest>

#include <limits>

using namespace olvenor;
using namespace olvenor::testing;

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
    void commandAfterTimeOutsOfASilentDetector();
    void newAddressOutOfRangeIsNotSent_data();
    void newAddressOutOfRangeIsNotSent();
    void portClosedCommandsWait();
    void pollCadence();
    void commandOnDuePollTick();
    void pollBoxUncheckedForLong();
    void connectPressedWhileAwaitingReply();
    void connectPressedAfterExpiry();
    void connectPressedWithReplyWaiting();
    void connectPressedRestartsPollCount();
    void resetClearsWhatStartUpClears();
};

void EngineRequests::frameOnTheWire_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("field"); // text of the command's value field
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("replyLen");

    auto hexWithCrc = [](const char* frame) { return WithCrc(Hex(frame)).toHex(' ').toUpper(); };

    QTest::newRow("poll") << Command::DataPoll << "1"
                          << "" << QByteArray("01 03 00 00 00 02 C4 0B") << 9;
    QTest::newRow("checksum") << Command::Checksum << "1"
                              << "" << QByteArray("01 03 00 35 00 02 D4 05") << 9;
    QTest::newRow("status") << Command::Status << "1"
                            << "" << QByteArray("01 03 00 23 00 01 75 C0") << 7;
    QTest::newRow("thresholds") << Command::ReadThresholds << "1"
                                << "" << QByteArray("01 03 00 02 00 04 E5 C9") << 13;
    QTest::newRow("threshold1 7") << Command::WriteThreshold1 << "1"
                                  << "7"
                                  << QByteArray("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD")
                                  << 8;
    QTest::newRow("threshold2 11")
        << Command::WriteThreshold2 << "1"
        << "11" << hexWithCrc("01 10 00 20 00 03 06 00 04 04 11 00 00") << 8;
    QTest::newRow("zero -3,25") << Command::ZeroCorrection << "7"
                                << "-3,25" << hexWithCrc("07 10 00 20 00 03 06 00 01 85 32 50 00")
                                << 8;
    QTest::newRow("span 42,8") << Command::SpanCorrection << "1"
                               << "42,8" << hexWithCrc("01 10 00 20 00 03 06 00 02 04 42 80 00")
                               << 8;
    QTest::newRow("address 5") << Command::AssignAddress << "5"
                               << "" << QByteArray("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6")
                               << 8;
    QTest::newRow("address 128") << Command::AssignAddress << "128"
                                 << "" << hexWithCrc("00 10 00 20 00 03 06 00 05 03 12 80 00") << 8;
    QTest::newRow("address text 300") << Command::DataPoll << "300"
                                      << "" << hexWithCrc("2C 03 00 00 00 02") << 9;
    QTest::newRow("address text not a number") << Command::Checksum << "abc"
                                               << "" << QByteArray("01 03 00 35 00 02 D4 05") << 9;
}

void EngineRequests::frameOnTheWire()
{
    QFETCH(Command, cmd);
    QFETCH(QString, address);
    QFETCH(QString, field);
    QFETCH(QByteArray, wire);
    QFETCH(int, replyLen);

    EngineRig rig;
    rig.panel.address = address.toStdString();
    rig.setValue(cmd, field);

    rig.send(cmd);

    QCOMPARE(rig.errors, 0);
    QCOMPARE(rig.takeWire(), wire);
    const LinkState& s = rig.state();
    QCOMPARE(int(s.expectedReplyLength), replyLen);
    QVERIFY(s.sentCommand == cmd);
    QCOMPARE(int(s.requestOutstanding), 1);
    QCOMPARE(int(s.receptionArmed), 1);
    QCOMPARE(int(s.replyPosition), 0);
    QVERIFY(rig.timer.running);
    QCOMPARE(int(rig.timer.starts), 1);
    QVERIFY(rig.log().isEmpty());
}

// All eight commands pending: one frame per tick, in the fixed order, each only once the
// previous exchange is over; the tick that reports a time-out sends nothing, and the next command
// waits as long again for a late reply (the status, whose reply no other shares, does not).
void EngineRequests::serviceOrderOnePerTick()
{
    EngineRig rig;
    rig.panel.polling = false;
    for (Command c : {Command::SpanCorrection, Command::ZeroCorrection, Command::WriteThreshold2,
                      Command::WriteThreshold1, Command::Status, Command::ReadThresholds,
                      Command::Checksum, Command::AssignAddress})
        rig.request(c);

    QList<Command> kinds;
    QList<int> waits; // ticks from the last report to the frame
    for (int round = 0; round < 8; ++round) {
        QByteArray frame;
        int waited = 0;
        while (frame.isEmpty() && waited < 2000) {
            rig.tick();
            ++waited;
            frame = rig.takeWire();
        }
        QVERIFY2(frame.size() == 8 * 3 - 1 || frame.size() == 15 * 3 - 1, frame.constData());
        kinds << rig.state().sentCommand;
        waits << waited;

        rig.tick(5); // busy: nothing more goes out
        QVERIFY(rig.takeWire().isEmpty());
        QVERIFY(rig.expire());
        rig.tick(); // reports the time-out only
        QVERIFY(rig.takeWire().isEmpty());
        QCOMPARE(int(rig.state().requestOutstanding), 0);
    }
    QCOMPARE(waits, (QList<int>{1, 1000, 1000, 1, 1000, 1000, 1000, 1000}));
    QCOMPARE(kinds,
             (QList<Command>{Command::AssignAddress, Command::Checksum, Command::ReadThresholds,
                             Command::Status, Command::WriteThreshold1, Command::WriteThreshold2,
                             Command::ZeroCorrection, Command::SpanCorrection}));
    rig.tick(10);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.log(),
             (QStringList{"Присвоение адреса - ошибка  связи", "Запрос конт. суммы - ошибка связи",
                          "Запрос порогов - ошибка  связи", "Установка ПОРОГ1 - ошибка связи",
                          "Установка ПОРОГ2 - ошибка  связи", "Корректировка - ошибка связи",
                          "Корректировка - ошибка связи"}));
}

// Checksum clicked while a data request is outstanding: after the data reply both the checksum
// and the status are pending; the checksum goes first, the status after its reply.
void EngineRequests::commandWaitsForDataReply()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.takeWire();
    rig.request(Command::Checksum);
    rig.tick(3);
    QVERIFY(rig.takeWire().isEmpty());

    rig.feed(kDataReply428);
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - ок"});
    QVERIFY(rig.engine.Holding());
    rig.engine.HoldEnded();

    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(int(rig.state().pending.Contains(Command::Status)), 1);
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
    EngineRig rig;
    rig.panel.polling = false;
    for (int i = 0; i < 3; ++i)
        rig.request(Command::ReadThresholds);
    rig.tick();
    rig.request(Command::ReadThresholds); // clicked again while its request is outstanding
    rig.request(Command::ReadThresholds);
    rig.feed(ReadReply("05 70 00 00 04 11 00 00"));
    rig.tick(20);
    // Once served, a click while busy queues exactly one more.
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 02 00 04 E5 C9 01 03 00 02 00 04 E5 C9"));
}

void EngineRequests::valuesReadAtSendTime()
{
    EngineRig rig;
    rig.request(Command::WriteThreshold1);
    rig.panel.Field(ValueField::Threshold1) = "9,5";
    rig.panel.address = "2";
    rig.tick();
    QCOMPARE(rig.takeWire(),
             WithCrc(Hex("02 10 00 20 00 03 06 00 03 05 95 00 00")).toHex(' ').toUpper());
}

void EngineRequests::failedSend_data()
{
    QTest::addColumn<Command>("cmd");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("failAtWrite");
    QTest::addColumn<int>("bytesOnWire");
    QTest::addColumn<QString>("error"); // empty: any message

    // The platform's message as it stands, then the field named and the form it takes.
    QTest::newRow("not a number")
        << Command::WriteThreshold1 << "abc" << 0 << 0
        << "'abc' is not a valid floating point value\n"
           "В поле ПОРОГ1 «abc» — не число: введите его с десятичным разделителем «,», "
           "например 12,5.";
    QTest::newRow("empty field") << Command::ZeroCorrection << "" << 0 << 0
                                 << "'' is not a valid floating point value\n"
                                    "В поле значения для корректировки нуля нет числа: введите "
                                    "его с десятичным разделителем «,», например 12,5.";
    QTest::newRow("point in a comma locale")
        << Command::SpanCorrection << "42.8" << 0 << 0
        << "'42.8' is not a valid floating point value\n"
           "В поле значения ГСО -ПГС для корректировки чувствительности «42.8» — не число: "
           "введите его с десятичным разделителем «,», например 42,8.";
    QTest::newRow("threshold 2 past a double")
        << Command::WriteThreshold2 << "1e999" << 0 << 0
        << "Floating point overflow\n"
           "В поле ПОРОГ2 слишком большое число «1e999»: значение должно быть меньше 1000000.";
    QTest::newRow("too large to encode") << Command::WriteThreshold2 << "2000000" << 0 << 0 << "";
    QTest::newRow("first write fails")
        << Command::Checksum << "" << 1 << 0 << "WriteFile function failed (win error code: 5)";
    QTest::newRow("write with a value fails") << Command::WriteThreshold1 << "7" << 1 << 0
                                              << "WriteFile function failed (win error code: 5)";
    QTest::newRow("broadcast write fails") << Command::AssignAddress << "" << 1 << 0
                                           << "WriteFile function failed (win error code: 5)";
}

// A send that fails shows one error, drops its command, writes nothing it could avoid and
// leaves the engine free for the next request.
void EngineRequests::failedSend()
{
    QFETCH(Command, cmd);
    QFETCH(QString, field);
    QFETCH(int, failAtWrite);
    QFETCH(int, bytesOnWire);
    QFETCH(QString, error);

    EngineRig rig;
    rig.setValue(cmd, field);
    rig.port.failAtWrite = failAtWrite;
    rig.request(cmd);
    rig.request(Command::DataPoll);

    rig.tick();
    QCOMPARE(rig.errors, 1);
    if (!error.isEmpty())
        QCOMPARE(rig.lastError, error);
    QCOMPARE(int(rig.port.wire.size()), bytesOnWire);
    rig.port.wire.clear();
    const LinkState& s = rig.state();
    QCOMPARE(int(s.requestOutstanding), 0);
    QCOMPARE(int(s.receptionArmed), 0);
    QVERIFY(!rig.timer.running);
    QVERIFY(s.pending.Empty());

    rig.tick(); // the poll goes out
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    rig.tick(1000);
    QCOMPARE(rig.errors, 1);
    QVERIFY(rig.takeWire().isEmpty());
    QVERIFY(rig.log().isEmpty());
}

// Polling a detector that stays silent: a command clicked after a poll's time-out waits for that
// poll's late reply, and the next poll waits behind it; otherwise every poll's time-out would
// make the command wait again, for as long as the detector is silent.
void EngineRequests::commandAfterTimeOutsOfASilentDetector()
{
    EngineRig rig;
    for (int poll = 0; poll < 3; ++poll) {
        rig.tick(301);
        QCOMPARE(rig.state().sentCommand, Command::DataPoll);
        QVERIFY(rig.expire());
        rig.tick(); // reports it
    }
    rig.takeWire();
    rig.request(Command::WriteThreshold1);
    int waited = 0;
    QByteArray frame;
    while (frame.isEmpty() && waited < 5000) {
        rig.tick();
        ++waited;
        frame = rig.takeWire();
    }
    QCOMPARE(waited, 1000);
    QCOMPARE(rig.state().sentCommand, Command::WriteThreshold1);
    QVERIFY(rig.expire());
    rig.tick();
    rig.tick(1000); // the poll is no command: it goes as soon as it is due
    QCOMPARE(rig.state().sentCommand, Command::DataPoll);
}

void EngineRequests::newAddressOutOfRangeIsNotSent_data()
{
    QTest::addColumn<QString>("field"); // the address field, holding the new address
    // Typed after the press, the field is not clamped yet.
    for (const char* field : {"0", "129", "200", "-5", "abc", "", "12,"})
        QTest::addRow("%s", field) << QString::fromUtf8(field);
}

// Refused like a value that cannot be encoded: one error, nothing written, the engine free.
void EngineRequests::newAddressOutOfRangeIsNotSent()
{
    QFETCH(QString, field);
    EngineRig rig;
    rig.panel.address = field.toStdString();
    rig.request(Command::AssignAddress);
    rig.tick();
    QCOMPARE(rig.errors, 1);
    QCOMPARE(rig.lastError, QStringLiteral("Новый сетевой адрес должен быть от 1 до 128, а в поле "
                                           "адреса «%1»: адрес не присвоен")
                                .arg(field));
    QVERIFY(rig.port.wire.empty());
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QVERIFY(rig.state().pending.Empty());
    QVERIFY(!rig.timer.running);
}

// A failed write after a timed-out exchange must not let that exchange's late bytes complete a
// "reply" to the request that never went out.
void EngineRequests::failedWriteDisarmsLeftoverReception()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428.left(3));
    rig.expire();
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос данных - нет ответа"});

    rig.port.failAtWrite = 1;
    rig.send(Command::Status); // reply of 7: the 3 stored bytes plus 4 more would complete it
    QCOMPARE(rig.errors, 1);
    rig.feed(kDataReply428.mid(3));
    QCOMPARE(int(rig.state().replyComplete), 0);
    rig.tick(5);
    QCOMPARE(rig.log(), QStringList{"Запрос данных - нет ответа"});
}

void EngineRequests::portClosedCommandsWait()
{
    EngineRig rig;
    rig.port.open = false;
    rig.request(Command::Checksum);
    rig.request(Command::DataPoll);
    rig.tick(2000);
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(int(rig.state().pending.Contains(Command::Checksum)), 1);
    QCOMPARE(int(rig.state().requestOutstanding), 0);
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
    EngineRig rig;
    rig.engine.ConnectPressed();
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(rig.state().pollTicks, 0);

    rig.tick(1500); // a slow detector: all these ticks are busy
    rig.expire();
    rig.tick(); // reports; still a busy tick
    QCOMPARE(rig.state().pollTicks, 0);
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// A command served on the tick on which the count first passes 300 delays the poll to the next
// free tick without a command; only then does the count restart.
void EngineRequests::commandOnDuePollTick()
{
    EngineRig rig;
    rig.forceState().pollTicks = 300;
    rig.send(Command::Checksum);
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QCOMPARE(rig.state().pollTicks, 301);
    rig.feed(ReadReply("00 00 00 00"));
    rig.tick();
    QCOMPARE(rig.state().pollTicks, 301);
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(rig.state().pollTicks, 0);
}

void EngineRequests::pollBoxUncheckedForLong()
{
    EngineRig rig;
    rig.panel.polling = false;
    rig.tick(5000);
    QCOMPARE(rig.state().pollTicks, 5000);
    // Weeks of 1 ms ticks: the count stops at its top instead of wrapping.
    rig.engine.SkipIdleTicks(std::numeric_limits<std::uint32_t>::max());
    rig.tick(10);
    QCOMPARE(rig.state().pollTicks, std::numeric_limits<std::int32_t>::max());
    QVERIFY(rig.takeWire().isEmpty());

    rig.panel.polling = true;
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// Pressed while a request waits for its reply: the rest of that reply is dropped, the next
// request goes out at once and gets a full time-out of its own, which reports it by name.
void EngineRequests::connectPressedWhileAwaitingReply()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428.left(4));
    rig.engine.ConnectPressed();
    QCOMPARE(rig.state().pollTicks, 0);
    rig.feed(kDataReply428.mid(4)); // dropped: reception is off
    QCOMPARE(int(rig.state().replyComplete), 0);

    rig.request(Command::Checksum);
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B 01 03 00 35 00 02 D4 05"));
    QCOMPARE(int(rig.timer.starts), 2); // restarted, not left to run out for the earlier request
    QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.log(), QStringList{"Запрос конт. суммы - ошибка связи"});
    QCOMPARE(rig.state().linkFaults, 0);
}

// Pressed after the time-out fired but before it was reported: the report still names the lost
// request and comes first; the pending command goes out on the tick after.
void EngineRequests::connectPressedAfterExpiry()
{
    EngineRig rig;
    rig.send(Command::DataPoll);
    rig.takeWire();
    rig.panel.polling = false;
    rig.expire();
    rig.engine.ConnectPressed();
    rig.request(Command::Checksum);

    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.log(), QStringList{"Запрос данных - нет ответа"});
    rig.tick(999); // its reply may still come
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
    QVERIFY(rig.timer.running);
    QCOMPARE(int(rig.state().requestOutstanding), 1);
}

void EngineRequests::connectPressedWithReplyWaiting()
{
    EngineRig rig;
    rig.send(Command::ReadThresholds);
    rig.takeWire();
    rig.feed(ReadReply("05 70 00 00 04 11 00 00"));
    rig.engine.ConnectPressed();
    rig.request(Command::Checksum);

    rig.tick();
    QVERIFY(rig.takeWire().isEmpty());
    QCOMPARE(rig.log(), QStringList{"Запрос порогов - ок"});
    QCOMPARE(rig.displays(), (QStringList{"threshold1=7", "threshold2=11"}));
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

void EngineRequests::connectPressedRestartsPollCount()
{
    EngineRig rig;
    rig.tick(200);
    rig.forceState().linkFaults = 2;
    rig.request(Command::ZeroCorrection);
    rig.port.open = false; // keep the command waiting
    rig.engine.ConnectPressed();
    QCOMPARE(rig.state().pollTicks, 0);
    QCOMPARE(rig.state().linkFaults, 2);
    QCOMPARE(int(rig.state().pending.Contains(Command::ZeroCorrection)), 1);
    rig.forceState().pending.Erase(Command::ZeroCorrection);
    rig.port.open = true;
    rig.tick(300);
    QVERIFY(rig.takeWire().isEmpty());
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 00 00 02 C4 0B"));
}

// Start-up clears the commands asked for except the corrections, a time-out not yet reported
// and the fault count; nothing else.
void EngineRequests::resetClearsWhatStartUpClears()
{
    EngineRig rig;
    rig.panel.polling = false;
    rig.send(Command::Checksum);
    QVERIFY(rig.expire());
    for (const Command command : kRequestableCommands)
        rig.request(command);
    rig.forceState().linkFaults = 3;
    LinkState expected = rig.state();
    expected.pending = {};
    expected.pending.Insert(Command::ZeroCorrection);
    expected.pending.Insert(Command::SpanCorrection);
    expected.replyTimedOut = false;
    expected.linkFaults = 0;

    rig.engine.Reset();
    QVERIFY(rig.state() == expected);
    QVERIFY(rig.state().requestOutstanding); // the lost request is not reported any more
    rig.tick();
    QVERIFY(rig.log().isEmpty());
}

QTEST_APPLESS_MAIN(EngineRequests)
#include "tst_engine_requests.moc"
