#include "engine/frame_meaning.h"

#include <QStringList>
#include <QTest>

using namespace olvenor;

namespace {

// Frames as "S|R whole|bad|none HEX..."; each described in turn, as "<text> | <command name>".
QStringList Describe(const QStringList& frames)
{
    FrameDescriber describer(",");
    QStringList meanings;
    for (const QString& written : frames) {
        QStringList words = written.split(QLatin1Char(' '));
        LineFrame frame;
        frame.direction =
            words.takeFirst() == QLatin1String("S") ? LineDirection::Sent : LineDirection::Received;
        const QString shape = words.takeFirst();
        frame.shape = shape == QLatin1String("whole") ? FrameShape::Whole
                      : shape == QLatin1String("bad") ? FrameShape::BadCrc
                                                      : FrameShape::NoFrame;
        for (const QString& byte : words)
            frame.bytes.push_back(std::uint8_t(byte.toUInt(nullptr, 16)));
        const FrameMeaning meaning = describer.Describe(frame);
        meanings << QString::fromStdString(meaning.text) + QStringLiteral(" | ") +
                        (meaning.command
                             ? QString::fromUtf8(CommandName(*meaning.command).data(),
                                                 qsizetype(CommandName(*meaning.command).size()))
                             : QStringLiteral("-"));
    }
    return meanings;
}

// Address 1, function 03, start register 0, two registers, then the CRC. The normal reply is 9
// bytes: address, function, byte count, 4 of data and 2 of CRC. The torn and wrong-length rows
// below count against that 9.
const QString kDataRequest = QStringLiteral("S whole 01 03 00 00 00 02 C4 0B");

} // namespace

class FrameMeaningTest : public QObject {
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
    void everyCommandsRequestIsKnown();
};

// Frames and CRCs computed outside this code (a reference CRC-16/MODBUS), values in the
// detector's packed decimal.
void FrameMeaningTest::describe_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("meanings");
    QTest::newRow("data poll and its reply")
        << QStringList{kDataRequest, "R whole 01 03 04 01 00 00 84 FB AC"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "ответ: 8,4 %НКПР | запрос данных"};
    QTest::newRow("status") << QStringList{"S whole 01 03 00 23 00 01 75 C0",
                                           "R whole 01 03 02 00 01 79 84",
                                           "S whole 01 03 00 23 00 01 75 C0",
                                           "R whole 01 03 02 AB 00 C7 74",
                                           "S whole 01 03 00 23 00 01 75 C0",
                                           "R whole 01 03 02 00 07 F9 86"}
                            << QStringList{"адрес 1: запрос статуса | запрос статуса",
                                           "статус: Превышен ПОРОГ 1 | запрос статуса",
                                           "адрес 1: запрос статуса | запрос статуса",
                                           "статус: НОРМА | запрос статуса",
                                           "адрес 1: запрос статуса | запрос статуса",
                                           "статус: Обрыв | запрос статуса"};
    QTest::newRow("threshold write and its acknowledgement")
        << QStringList{"S whole 01 10 00 20 00 03 06 00 03 00 00 00 07 E2 28",
                       "R whole 01 10 00 20 00 03 81 C2"}
        << QStringList{"адрес 1: запись порога 1 = 7 | запись порога 1",
                       "ответ: принято | запись порога 1"};
    QTest::newRow("span correction")
        << QStringList{"S whole 01 10 00 20 00 03 06 00 02 01 00 04 28 9D 08"}
        << QStringList{"адрес 1: корректировка чувствительности = 42,8 | "
                       "корректировка чувствительности"};
    QTest::newRow("address assigned to all")
        << QStringList{"S whole 00 10 00 20 00 03 06 00 05 00 00 00 05 E9 68",
                       "R whole 00 10 00 20 00 03 80 13"}
        << QStringList{"адрес 0 (всем): присвоение адреса = 5 | присвоение адреса",
                       "ответ: принято | присвоение адреса"};
    QTest::newRow("checksum and thresholds read")
        << QStringList{"S whole 01 03 00 35 00 02 D4 05", "R whole 01 03 04 5C 81 E0 37 B0 5D",
                       "S whole 01 03 00 02 00 04 E5 C9",
                       "R whole 01 03 08 00 00 00 07 00 00 00 11 E0 1B"}
        << QStringList{"адрес 1: запрос контрольной суммы | запрос контрольной суммы",
                       "ответ: контрольная сумма 5C81E037 | запрос контрольной суммы",
                       "адрес 1: запрос порогов | запрос порогов",
                       "ответ: порог 1 = 7, порог 2 = 11 | запрос порогов"};
    QTest::newRow("exception") << QStringList{kDataRequest, "R whole 01 83 02 C0 F1"}
                               << QStringList{"адрес 1: запрос данных | запрос данных",
                                              "исключение 02: нет регистра | запрос данных"};
    QTest::newRow("reply with a wrong CRC")
        << QStringList{kDataRequest, "R bad 01 03 04 01 00 00 84 FB AD"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "ответ с ошибкой CRC (запрос данных) | запрос данных"};
    QTest::newRow("torn reply, then noise once the reply is over")
        << QStringList{kDataRequest, "R none 01 03 04 01", "R none FF"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "обрывок ответа (4 байт из 9) | запрос данных", "не кадр (1 байт) | -"};
    QTest::newRow("noise after the reply")
        << QStringList{kDataRequest, "R whole 01 03 04 01 00 00 84 FB AC", "R none FF"}
        << QStringList{"адрес 1: запрос данных | запрос данных", "ответ: 8,4 %НКПР | запрос данных",
                       "не кадр (1 байт) | -"};
    QTest::newRow("value the detector cannot have sent")
        << QStringList{kDataRequest, "R whole 01 03 04 00 FF FF FF CB B3"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "ответ: не читается (00FFFFFF) %НКПР | запрос данных"};
    QTest::newRow("another master on the line")
        << QStringList{"R whole 07 03 00 00 00 02 C4 6D"}
        << QStringList{"кадр не на запрос: адрес 7: запрос данных | запрос данных"};
    QTest::newRow("another detector's late reply")
        << QStringList{"S whole 02 03 00 00 00 02 C4 38", "R whole 01 03 04 05 84 00 00 BA D6"}
        << QStringList{"адрес 2: запрос данных | запрос данных",
                       "кадр не на запрос: адрес 1: ответ на чтение, 4 байт данных | -"};
    QTest::newRow("an exception for another function")
        << QStringList{"S whole 01 03 00 23 00 01 75 C0", "R whole 01 90 02 CD C1"}
        << QStringList{"адрес 1: запрос статуса | запрос статуса",
                       "кадр не на запрос: адрес 1: исключение 02: нет регистра | -"};
    QTest::newRow("replies with no request before them")
        << QStringList{"R whole 01 03 04 05 84 00 00 BA D6", "R whole 07 10 00 20 00 03 81 A4"}
        << QStringList{"кадр не на запрос: адрес 1: ответ на чтение, 4 байт данных | -",
                       "кадр не на запрос: адрес 7: ответ на запись, регистры 32-34 | -"};
    QTest::newRow("any detector answers a request to address 0")
        << QStringList{"S whole 00 10 00 20 00 03 06 00 05 00 00 00 05 E9 68",
                       "R whole 07 10 00 20 00 03 81 A4"}
        << QStringList{"адрес 0 (всем): присвоение адреса = 5 | присвоение адреса",
                       "ответ: принято | присвоение адреса"};
    QTest::newRow("an acknowledgement of other registers")
        << QStringList{"S whole 01 10 00 20 00 03 06 00 03 00 00 00 07 E2 28",
                       "R whole 01 10 00 21 00 03 D0 02"}
        << QStringList{"адрес 1: запись порога 1 = 7 | запись порога 1",
                       "кадр не на запрос: адрес 1: ответ на запись, регистры 33-35 | -"};
    QTest::newRow("an exception from another detector")
        << QStringList{kDataRequest, "R whole 02 83 02 30 F1"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "кадр не на запрос: адрес 2: исключение 02: нет регистра | -"};
    QTest::newRow("exception codes 01 and 0B")
        << QStringList{kDataRequest, "R whole 01 83 01 80 F0", kDataRequest,
                       "R whole 01 83 0B 00 F7"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "исключение 01: нет такой функции | запрос данных",
                       "адрес 1: запрос данных | запрос данных",
                       "исключение 0B: шлюз: устройство не ответило | запрос данных"};
    QTest::newRow("reply of a length the request does not ask")
        << QStringList{kDataRequest, "R whole 01 03 02 00 01 79 84"}
        << QStringList{"адрес 1: запрос данных | запрос данных",
                       "ответ неожиданной длины: 7 байт вместо 9 | запрос данных"};
    QTest::newRow("requests no command makes")
        << QStringList{"S whole 01 03 00 10 00 02 C5 CE", "S whole 01 06 00 01 00 03 98 0B",
                       "S bad 01 03 00 00 00 02 C4 0C", "S none 01 2B 0E"}
        << QStringList{"адрес 1: чтение, регистры 16-17 | -", "адрес 1: функция 06 | -",
                       "ошибка CRC: адрес 1: запрос данных | запрос данных",
                       "не кадр (3 байт) | -"};
}

void FrameMeaningTest::describe()
{
    QFETCH(QStringList, frames);
    QFETCH(QStringList, meanings);
    QCOMPARE(Describe(frames), meanings);
}

void FrameMeaningTest::everyCommandsRequestIsKnown()
{
    for (const CommandRow& row : kCommands) {
        std::array<std::uint8_t, 15> frame{};
        const BcdValue value{};
        const std::size_t length = BuildRequestFrame(row.request, 3, &value, frame);
        // Building and recognising must agree for each table row; two commands with identical
        // requests would fail here, since one frame cannot lead back to both.
        QCOMPARE(RequestCommand(std::span(frame.data(), length)), std::optional(row.command));
        QVERIFY(!CommandName(row.command).empty());
    }
}

QTEST_GUILESS_MAIN(FrameMeaningTest)
#include "tst_frame_meaning.moc"
