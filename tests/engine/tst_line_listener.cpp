#include "engine/line_listener.h"

#include <QStringList>
#include <QTest>

#include <variant>

using namespace olvenor;

namespace {

std::vector<std::uint8_t> Bytes(const QStringList& hex)
{
    std::vector<std::uint8_t> bytes;
    for (const QString& byte : hex)
        bytes.push_back(std::uint8_t(byte.toUInt(nullptr, 16)));
    return bytes;
}

const char* OutcomeName(HeardOutcome outcome)
{
    switch (outcome) {
    case HeardOutcome::Answered:
        return "answered";
    case HeardOutcome::Refused:
        return "refused";
    case HeardOutcome::WrongReply:
        return "wrong";
    case HeardOutcome::BadCrc:
        return "badcrc";
    case HeardOutcome::Torn:
        return "torn";
    case HeardOutcome::NoReply:
        return "noreply";
    case HeardOutcome::Broadcast:
        return "broadcast";
    case HeardOutcome::Unfinished:
        return "unfinished";
    }
    return "?";
}

QString Written(const HeardRecord& record)
{
    switch (record.kind) {
    case HeardRecord::Kind::Exchange:
        return QStringLiteral("%1 %2 | %3 | %4")
            .arg(record.time)
            .arg(OutcomeName(record.outcome), QString::fromStdString(record.requestText),
                 QString::fromStdString(record.replyText));
    case HeardRecord::Kind::Frame:
        return QStringLiteral("%1 frame | %2")
            .arg(record.time)
            .arg(QString::fromStdString(record.requestText));
    case HeardRecord::Kind::DetectorSilent:
    case HeardRecord::Kind::DetectorAnswers:
        break;
    }
    return QStringLiteral("%1 detector | %2")
        .arg(record.time)
        .arg(QString::fromStdString(record.requestText));
}

// Plays events "H <time> <hex...>" (heard), "I <time>" (idle) and "F <time>" (listening ends)
// at 9600 bit/s with the 1000 ms reply time, and writes what the listener told.
QStringList Play(const QStringList& events, std::vector<HeardRecord>* kept = nullptr)
{
    LineListener listener(ListeningTiming{}, ",");
    std::vector<HeardRecord> records;
    for (const QString& event : events) {
        QStringList words = event.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        const std::int64_t now = words.takeFirst().toLongLong();
        if (kind == QLatin1String("H"))
            listener.Heard(Bytes(words), now, records);
        else if (kind == QLatin1String("I"))
            listener.Idle(now, records);
        else
            listener.Finish(now, records);
    }
    QStringList written;
    for (const HeardRecord& record : records)
        written << Written(record);
    if (kept)
        *kept = std::move(records);
    return written;
}

// Frames and CRCs computed outside this code (a reference CRC-16/MODBUS), values in the
// detector's packed decimal.
const QString kRequest3 = QStringLiteral("03 03 00 00 00 02 C5 E9");
const QString kReply3 = QStringLiteral("03 03 04 01 00 00 84 D8 6C"); // 8,4
const QString kRequest17 = QStringLiteral("11 03 00 00 00 02 C6 9B");
const QString kReply17 = QStringLiteral("11 03 04 01 00 00 84 EA 6D");
const QString kSpan3 = QStringLiteral("03 10 00 20 00 03 06 00 02 01 00 04 28 9A 4A"); // 42,8
const QString kEcho3 = QStringLiteral("03 10 00 20 00 03 80 20");

const QString kAsked3 = QStringLiteral("мастер → адрес 3: запрос данных");
const QString kSilent3 = QStringLiteral("detector | адрес 3: датчик не отвечает мастеру");
const QString kBack3 = QStringLiteral("detector | адрес 3: датчик снова отвечает мастеру");

} // namespace

class LineListenerTest : public QObject {
    Q_OBJECT

private slots:
    void exchanges_data();
    void exchanges();
    void readingsAsTheMasterGotThem();
    void nextDue();
    void heldFramesAreBounded();
};

void LineListenerTest::exchanges_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("told");
    const QString answered = "0 answered | " + kAsked3 + " | ответ: 8,4 %НКПР";

    QTest::newRow("a poll and its reply")
        << QStringList{"H 0 " + kRequest3, "H 15000 " + kReply3} << QStringList{answered};
    QTest::newRow("request and reply in one read")
        << QStringList{"H 0 " + kRequest3 + " " + kReply3} << QStringList{answered};
    QTest::newRow("the status")
        << QStringList{"H 0 03 03 00 23 00 01 74 22", "H 9000 03 03 02 00 01 00 44"}
        << QStringList{"0 answered | мастер → адрес 3: запрос статуса | статус: Превышен ПОРОГ 1"};
    QTest::newRow("a span correction acknowledged")
        << QStringList{"H 0 " + kSpan3, "H 20000 " + kEcho3}
        << QStringList{"0 answered | мастер → адрес 3: корректировка чувствительности = 42,8 | "
                       "ответ: принято"};
    QTest::newRow("no reply within the reply time")
        << QStringList{"H 0 " + kRequest3, "I 999999", "I 1000000"}
        << QStringList{"0 noreply | " + kAsked3 + " | нет ответа", "0 " + kSilent3};
    QTest::newRow("a silent detector told once, and again once it answers")
        << QStringList{"H 0 " + kRequest3, "H 300000 " + kRequest3, "H 600000 " + kRequest3,
                       "H 615000 " + kReply3}
        << QStringList{"0 noreply | " + kAsked3 + " | нет ответа", "0 " + kSilent3,
                       "300000 noreply | " + kAsked3 + " | нет ответа",
                       "600000 answered | " + kAsked3 + " | ответ: 8,4 %НКПР", "600000 " + kBack3};
    QTest::newRow("a reply beginning in time is waited for past the time")
        << QStringList{"H 0 " + kRequest3, "H 999000 03 03 04", "I 1000000",
                       "H 1010000 01 00 00 84 D8 6C"}
        << QStringList{"0 answered | " + kAsked3 + " | ответ: 8,4 %НКПР"};
    QTest::newRow("a reply beginning after the time is no reply")
        << QStringList{"H 0 " + kRequest3, "H 1000001 " + kReply3}
        << QStringList{"0 noreply | " + kAsked3 + " | нет ответа", "0 " + kSilent3,
                       "1000001 frame | кадр не на запрос: адрес 3: ответ на чтение, 4 байт "
                       "данных (03 03 04 01 00 00 84 D8 6C)"};
    QTest::newRow("a refusal") << QStringList{"H 0 " + kRequest3, "H 9000 03 83 02 61 31"}
                               << QStringList{"0 refused | " + kAsked3 +
                                              " | исключение 02: нет регистра"};
    QTest::newRow("a reply with a wrong CRC")
        << QStringList{"H 0 " + kRequest3, "H 9000 03 03 04 01 00 00 84 D8 6D", "I 20000"}
        << QStringList{"0 badcrc | " + kAsked3 +
                       " | ответ с ошибкой CRC (03 03 04 01 00 00 84 D8 6D)"};
    QTest::newRow("a torn reply") << QStringList{"H 0 " + kRequest3, "H 9000 03 03 04 01",
                                                 "I 100000"}
                                  << QStringList{"0 torn | " + kAsked3 +
                                                 " | обрывок ответа (4 байт из 9: 03 03 04 01)"};
    QTest::newRow("an echo of other registers is no acknowledgement")
        << QStringList{"H 0 " + kSpan3, "H 20000 03 10 00 21 00 03 D1 E0"}
        << QStringList{"0 wrong | мастер → адрес 3: корректировка чувствительности = 42,8 | "
                       "ответ не на этот запрос (03 10 00 21 00 03 D1 E0)"};
    QTest::newRow("registers outside the command table, shown raw")
        << QStringList{"H 0 03 03 00 64 00 02 84 36", "H 9000 03 03 04 00 0A 00 0B B8 36"}
        << QStringList{"0 answered | мастер → адрес 3: чтение, регистры 100-101 (не команда "
                       "датчика: 03 03 00 64 00 02 84 36) | ответ: 4 байт данных (03 03 04 00 0A "
                       "00 0B B8 36)"};
    QTest::newRow("an address assigned to every detector")
        << QStringList{"H 0 00 10 00 20 00 03 06 00 05 00 00 00 05 E9 68"}
        << QStringList{"0 broadcast | мастер → адрес 0 (всем): присвоение адреса = 5 | всем "
                       "датчикам, ответа не бывает"};
    QTest::newRow("another detector's reply comes after the exchange it broke into")
        << QStringList{"H 0 " + kRequest3, "H 9000 " + kReply17, "H 20000 " + kReply3}
        << QStringList{answered, "9000 frame | кадр не на запрос: адрес 17: ответ на чтение, 4 "
                                 "байт данных (11 03 04 01 00 00 84 EA 6D)"};
    QTest::newRow("three detectors polled in turn, in one read each")
        << QStringList{"H 0 " + kRequest3 + " " + kReply3,
                       "H 100000 " + kRequest17 + " " + kReply17, "H 200000 " + kRequest3,
                       "I 1200000"}
        << QStringList{answered,
                       "100000 answered | мастер → адрес 17: запрос данных | ответ: 8,4 %НКПР",
                       "200000 noreply | " + kAsked3 + " | нет ответа", "200000 " + kSilent3};
    QTest::newRow("noise between exchanges")
        << QStringList{"H 0 FF 00 13", "H 10000 " + kRequest3 + " " + kReply3}
        << QStringList{"0 frame | не кадр (3 байт) (FF 00 13)",
                       "10000 answered | " + kAsked3 + " | ответ: 8,4 %НКПР"};
    QTest::newRow("a request with a wrong CRC opens no exchange")
        << QStringList{"H 0 03 03 00 00 00 02 C5 EA", "I 5000"}
        << QStringList{"0 frame | мастер → ошибка CRC: адрес 3: запрос данных (03 03 00 00 00 "
                       "02 C5 EA)"};
    QTest::newRow("listening ends while a reply is awaited")
        << QStringList{"H 0 " + kRequest3, "F 500000"}
        << QStringList{"0 unfinished | " + kAsked3 + " | прослушивание закончилось до ответа"};
}

void LineListenerTest::exchanges()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, told);
    QCOMPARE(Play(events), told);
}

void LineListenerTest::readingsAsTheMasterGotThem()
{
    std::vector<HeardRecord> records;
    Play({"H 0 " + kRequest3, "H 9000 " + kReply3, "H 100000 03 03 00 23 00 01 74 22",
          "H 109000 03 03 02 00 01 00 44"},
         &records);
    QCOMPARE(records.size(), std::size_t(2));
    QCOMPARE(records[0].command, std::optional(Command::DataPoll));
    QCOMPARE(records[0].address, std::uint8_t(3));
    QCOMPARE(records[0].replyDelay, std::int64_t(9000));
    const auto* reading = std::get_if<ConcentrationReading>(&*records[0].decoded);
    QVERIFY(reading);
    QCOMPARE(reading->concentration.bytes, (std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x84}));
    const auto* status = std::get_if<StatusReading>(&*records[1].decoded);
    QVERIFY(status);
    QCOMPARE(status->kind, StatusKind::Threshold1Exceeded);
}

void LineListenerTest::nextDue()
{
    LineListener listener(ListeningTiming{}, ",");
    std::vector<HeardRecord> records;
    QCOMPARE(listener.NextDue(), std::nullopt);
    listener.Heard(Bytes(kRequest3.split(' ')), 0, records);
    QCOMPARE(listener.NextDue(), std::optional<std::int64_t>(1'000'000)); // the reply's time
    listener.Heard(Bytes({"03", "03"}), 999'000, records);
    // Begun in time, the reply is waited for as long as its pieces may come.
    QCOMPARE(listener.NextDue(),
             std::optional<std::int64_t>(999'000 + LineFramer::kReplyPieceMicroseconds));
    listener.Idle(999'000 + LineFramer::kReplyPieceMicroseconds, records);
    QCOMPARE(listener.NextDue(), std::nullopt);
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(records[0].outcome, HeardOutcome::Torn);
}

void LineListenerTest::heldFramesAreBounded()
{
    // Frames heard while a reply is awaited wait for the exchange, but no more than a bounded
    // number of them: the rest come at once, none lost.
    LineListener listener(ListeningTiming{}, ",");
    std::vector<HeardRecord> records;
    listener.Heard(Bytes(kRequest3.split(' ')), 0, records);
    const std::size_t frames = 3 * LineListener::kHeldFrames;
    for (std::size_t i = 0; i < frames; ++i)
        listener.Heard(Bytes(kReply17.split(' ')), std::int64_t(1000 + i * 10000), records);
    QVERIFY(records.size() >= frames - LineListener::kHeldFrames);
    listener.Heard(Bytes(kReply3.split(' ')), 990'000, records);
    QCOMPARE(records.size(), frames + 1);
    std::size_t exchanges = 0;
    for (const HeardRecord& record : records)
        exchanges += record.kind == HeardRecord::Kind::Exchange;
    QCOMPARE(exchanges, std::size_t(1));
}

QTEST_GUILESS_MAIN(LineListenerTest)
#include "tst_line_listener.moc"
