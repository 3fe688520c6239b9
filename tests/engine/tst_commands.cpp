// The command table and the reply readers: each command's request, value, reply length and log
// texts, and what each reader takes from a reply's bytes.

#include "engine/commands.h"
#include "engine/exchange_engine.h"
#include "engine/replies.h"
#include "protocol/bcd_value.h"

#include "testing/engine_rig.h"

#include <QtTest>

#include <stdexcept>

using namespace olvenor;
using namespace olvenor::testing;

// Pins the command table row by row and checks the code that turns reply frames into readings.
// RowOf gives a command's row, which holds the request, the source of its value, the reply length,
// the log texts and the decode function; the tests compare these with literal values and run
// decode on frames built by the rig's helpers. Status bytes are also checked directly through
// StatusKindOf. Numbers that name no command must be refused by both the table and the engine. The
// tests share no state, and the metatype declarations serve the data columns.
Q_DECLARE_METATYPE(olvenor::ValueSource)
Q_DECLARE_METATYPE(olvenor::StatusKind)

class CommandTable : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void logTexts_data();
    void logTexts();
    void valuesThatNameNoCommand_data();
    void valuesThatNameNoCommand();
    void readers_data();
    void readers();
    void statusByPriority_data();
    void statusByPriority();
    void shortReplyRefused_data();
    void shortReplyRefused();
};

void CommandTable::rows_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("firstRegister");
    QTest::addColumn<int>("registerCount");
    QTest::addColumn<int>("subCode");
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<ValueSource>("value");
    QTest::addColumn<int>("frameLength");
    QTest::addColumn<int>("replyLength");

    // A read request is 8 bytes: address, function, two for the register, two for the count, two
    // of CRC. Its reply is 3 bytes of header, two per register and 2 of CRC, so 2 registers give
    // 9, 4 give 13 and 1 gives 7.
    QTest::newRow("data poll") << Command::DataPoll << 0x03 << 0x00 << 2 << 0 << false
                               << ValueSource::None << 8 << 9;
    QTest::newRow("checksum") << Command::Checksum << 0x03 << 0x35 << 2 << 0 << false
                              << ValueSource::None << 8 << 9;
    // All five writes go to register 32 with a count of 3 and differ by sub-code, 1 to 5, so a
    // wrong sub-code would change another setting. The frame is 7 bytes of header, 6 of data and 2
    // of CRC, 15 in all; the reply repeats only register and count, hence 8.
    QTest::newRow("threshold 1") << Command::WriteThreshold1 << 0x10 << 32 << 3 << 3 << false
                                 << ValueSource::Threshold1 << 15 << 8;
    QTest::newRow("threshold 2") << Command::WriteThreshold2 << 0x10 << 32 << 3 << 4 << false
                                 << ValueSource::Threshold2 << 15 << 8;
    QTest::newRow("thresholds") << Command::ReadThresholds << 0x03 << 0x02 << 4 << 0 << false
                                << ValueSource::None << 8 << 13;
    QTest::newRow("status") << Command::Status << 0x03 << 0x23 << 1 << 0 << false
                            << ValueSource::None << 8 << 7;
    // The one broadcast row: it is framed for address 0, and the address to assign travels as the
    // value.
    QTest::newRow("address") << Command::AssignAddress << 0x10 << 32 << 3 << 5 << true
                             << ValueSource::NetworkAddress << 15 << 8;
    QTest::newRow("zero") << Command::ZeroCorrection << 0x10 << 32 << 3 << 1 << false
                          << ValueSource::ZeroGas << 15 << 8;
    QTest::newRow("span") << Command::SpanCorrection << 0x10 << 32 << 3 << 2 << false
                          << ValueSource::SpanGas << 15 << 8;
}

void CommandTable::rows()
{
    QFETCH(Command, command);
    QFETCH(int, function);
    QFETCH(int, firstRegister);
    QFETCH(int, registerCount);
    QFETCH(int, subCode);
    QFETCH(bool, broadcast);
    QFETCH(ValueSource, value);
    QFETCH(int, frameLength);
    QFETCH(int, replyLength);

    const CommandRow& row = RowOf(command);
    // The row must name the command it was looked up by, which catches a table whose order has
    // drifted from the enum.
    QVERIFY(row.command == command);
    QCOMPARE(int(row.request.function), function);
    QCOMPARE(int(row.request.firstRegister), firstRegister);
    QCOMPARE(int(row.request.registerCount), registerCount);
    QCOMPARE(int(row.request.subCode), subCode);
    QCOMPARE(row.request.broadcast, broadcast);
    QVERIFY(row.value == value);
    // The frame length is computed from the request while the reply length is stored in the row,
    // so a changed register count has to be followed by hand in replyLength.
    QCOMPARE(int(RequestFrameLength(row.request)), frameLength);
    QCOMPARE(int(row.replyLength), replyLength);
}

void CommandTable::logTexts_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QStringList>("texts"); // replied, bad reply, no reply, link lost
    QTest::addColumn<bool>("counted");

    // Texts are compared exactly, trailing and double blanks included. The two counted commands,
    // this one and the status, have a text for a lost link; the other rows leave that one empty.
    QTest::newRow("data poll") << Command::DataPoll
                               << QStringList{"Запрос данных - ок", "Запрос данных - ошибка ",
                                              "Запрос данных - нет ответа",
                                              "Запрос данных - ошибка связи"}
                               << true;
    QTest::newRow("status") << Command::Status
                            << QStringList{"", "Запрос коэффициента - ошибка ", "",
                                           "Запрос статуса - ошибка  связи"}
                            << true;
    QTest::newRow("checksum") << Command::Checksum
                              << QStringList{"Запрос конт. суммы - ок ",
                                             "Запрос конт. суммы - ошибка",
                                             "Запрос конт. суммы - ошибка связи", ""}
                              << false;
    QTest::newRow("thresholds") << Command::ReadThresholds
                                << QStringList{"Запрос порогов - ок", "Запрос порогов - ошибка ",
                                               "Запрос порогов - ошибка  связи", ""}
                                << false;
    QTest::newRow("threshold 1") << Command::WriteThreshold1
                                 << QStringList{"Установка ПОРОГ1 - ок",
                                                "Установка ПОРОГ1 - ошибка",
                                                "Установка ПОРОГ1 - ошибка связи", ""}
                                 << false;
    QTest::newRow("threshold 2") << Command::WriteThreshold2
                                 << QStringList{"Установка ПОРОГ2 - ок",
                                                "Установка ПОРОГ2 - ошибка",
                                                "Установка ПОРОГ2 - ошибка  связи", ""}
                                 << false;
    QTest::newRow("address") << Command::AssignAddress
                             << QStringList{"Присвоение - ок", "Присвоение адреса - ошибка",
                                            "Присвоение адреса - ошибка  связи", ""}
                             << false;
    // Both corrections share one set of texts. The command's number goes into the row name to tell
    // the two rows apart.
    for (const Command correction : {Command::ZeroCorrection, Command::SpanCorrection})
        QTest::addRow("correction %d", int(correction))
            << correction
            << QStringList{"Корректировка - ок", "Корректировка - ошибка",
                           "Корректировка - ошибка связи", ""}
            << false;
}

void CommandTable::logTexts()
{
    QFETCH(Command, command);
    QFETCH(QStringList, texts);
    QFETCH(bool, counted);

    const CommandRow& row = RowOf(command);
    const auto text = [](std::string_view v) {
        // A string_view need not end in a zero byte, so its size is passed along.
        return QString::fromUtf8(v.data(), qsizetype(v.size()));
    };
    QCOMPARE((QStringList{text(row.log.replied), text(row.log.badReply), text(row.log.noReply),
                          text(row.log.linkLost)}),
             texts);
    QCOMPARE(row.countsLinkFaults, counted);
    // No column is needed for this flag: the data poll alone has it set.
    QCOMPARE(row.endsPollCycle, command == Command::DataPoll);
}

void CommandTable::valuesThatNameNoCommand_data()
{
    QTest::addColumn<int>("value");
    // Starts at 9, the number of commands covered by rows_data, and goes up to 255.
    for (int value : {9, 10, 12, 128, 255})
        QTest::addRow("%d", value) << value;
}

// Nothing but a command of the table is ever asked for, and the data poll is the poll count's.
void CommandTable::valuesThatNameNoCommand()
{
    QFETCH(int, value);
    // A scoped enum has a fixed underlying type, so a number that no enumerator bears can still be
    // cast to it and reaches the lookup unchanged.
    const auto command = static_cast<Command>(value);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, RowOf(command));
    EngineRig rig;
    // The engine refuses with invalid_argument, not with the out_of_range of the table lookup.
    // DataPoll has a row of its own and is refused here all the same.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rig.engine.Request(command));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rig.engine.Request(Command::DataPoll));
    // A refused request must not leave a mark in the pending set, or a later tick could act on it.
    QVERIFY(rig.state().pending.Empty());
}

void CommandTable::readers_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("read");

    QTest::newRow("concentration 42,8")
        << Command::DataPoll << ReadReply("04 42 80 00") << "concentration 04 42 80 00";
    // FF holds no decimal digits, so these bytes are no packed decimal number. The reader doesn't
    // judge that: it hands over the four bytes as they came, and decoding is left to whoever uses
    // the reading.
    QTest::newRow("undecodable concentration, kept packed")
        << Command::DataPoll << ReadReply("00 FF FF FF") << "concentration 00 FF FF FF";
    QTest::newRow("checksum") << Command::Checksum << ReadReply("12 AB 00 FF")
                              << "checksum 12 AB 00 FF";
    QTest::newRow("thresholds") << Command::ReadThresholds << ReadReply("05 70 00 00 04 11 00 00")
                                << "thresholds 05 70 00 00 / 04 11 00 00";
    // The kind is shown as the enum's number, so these rows also pin its values: 2 is
    // Threshold1Exceeded and 3 is Normal.
    QTest::newRow("status 01") << Command::Status << ReadReply("00 01") << "status 1 kind 2";
    // A register arrives high byte first, and the status is in the low one: from FF 00 the reader
    // takes 00. Taking the FF would give a sensor break.
    QTest::newRow("status, high byte ignored")
        << Command::Status << ReadReply("FF 00") << "status 0 kind 3";
    QTest::newRow("write echo") << Command::WriteThreshold1 << WriteReply() << "acknowledged";
}

// Each command's reader, as the table names it.
void CommandTable::readers()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, read);

    // Decode gets the whole frame, address and CRC included, and finds the data by its position.
    const DecodedReply decoded = RowOf(command).decode(BytesOf(reply));
    QString shown;
    // The text names the alternative that was found as well as its content, so a reading of the
    // wrong type fails even if its bytes match. If no branch applies, shown stays empty and the
    // comparison fails.
    if (const auto* c = std::get_if<ConcentrationReading>(&decoded))
        shown = "concentration " + HexText(c->concentration.bytes);
    else if (const auto* k = std::get_if<ChecksumReading>(&decoded))
        shown = "checksum " + HexText(k->bytes);
    else if (const auto* t = std::get_if<ThresholdsReading>(&decoded))
        shown = "thresholds " + HexText(t->threshold1.bytes) + " / " + HexText(t->threshold2.bytes);
    else if (const auto* s = std::get_if<StatusReading>(&decoded))
        shown = QString("status %1 kind %2").arg(s->statusByte).arg(int(s->kind));
    else if (std::holds_alternative<Acknowledgement>(decoded))
        shown = "acknowledged";
    QCOMPARE(shown, read);
}

// Bit 4 is looked at first, then 2, then 1: 06 is 4 + 2 and counts as a break, 03 is 2 + 1 and
// counts as threshold 2. The upper five bits have no say, so F8 is Normal.
void CommandTable::statusByPriority_data()
{
    QTest::addColumn<int>("statusByte");
    QTest::addColumn<StatusKind>("kind");
    QTest::newRow("07") << 0x07 << StatusKind::SensorBreak;
    QTest::newRow("06: a break outranks threshold 2") << 0x06 << StatusKind::SensorBreak;
    QTest::newRow("05") << 0x05 << StatusKind::SensorBreak;
    QTest::newRow("04") << 0x04 << StatusKind::SensorBreak;
    QTest::newRow("03") << 0x03 << StatusKind::Threshold2Exceeded;
    QTest::newRow("02") << 0x02 << StatusKind::Threshold2Exceeded;
    QTest::newRow("01") << 0x01 << StatusKind::Threshold1Exceeded;
    QTest::newRow("00") << 0x00 << StatusKind::Normal;
    QTest::newRow("F8") << 0xF8 << StatusKind::Normal;
}

void CommandTable::statusByPriority()
{
    QFETCH(int, statusByte);
    QFETCH(StatusKind, kind);
    QVERIFY(StatusKindOf(std::uint8_t(statusByte)) == kind);
}

void CommandTable::shortReplyRefused_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("length");
    // Eight bytes already hold all four data bytes and lack just the last of the CRC. The refusal
    // therefore goes by the full frame length, not by whether the data could be read. The same is
    // true of 12 of 13 and 6 of 7.
    QTest::newRow("data, 8 of 9") << Command::DataPoll << 8;
    QTest::newRow("checksum, 0 of 9") << Command::Checksum << 0;
    QTest::newRow("thresholds, 12 of 13") << Command::ReadThresholds << 12;
    QTest::newRow("status, 6 of 7") << Command::Status << 6;
}

void CommandTable::shortReplyRefused()
{
    QFETCH(Command, command);
    QFETCH(int, length);
    // The filler is no valid frame and needn't be, as the length alone must bring the refusal.
    const QByteArray reply(length, char(0x01));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RowOf(command).decode(BytesOf(reply)));
}

// No application object is created, so a test added here can't rely on an event loop or on timers.
QTEST_APPLESS_MAIN(CommandTable)
#include "tst_commands.moc"
