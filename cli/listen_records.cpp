/*
 * Turns each record the line listener tells into one output record: a line of words for text, or a
 * list of named fields for JSON and CSV. Of is the way in: it takes the moment's texts from Times,
 * then follows one of two branches by the format given at construction. The helpers before it turn
 * enums into names, bytes into hexadecimal and packed values into JSON numbers. Between calls the
 * object changes only its cached second, which records of the same second share.
 */
#include "cli/listen_records.h"

#include "engine/commands.h"
#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "record/record_time.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace olvenor::cli {

namespace {

QString KindName(HeardRecord::Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added later. The last kind breaks out to the return below.
    switch (kind) {
    case HeardRecord::Kind::Exchange:
        return QStringLiteral("exchange");
    case HeardRecord::Kind::Frame:
        return QStringLiteral("frame");
    case HeardRecord::Kind::DetectorSilent:
        return QStringLiteral("detector_silent");
    case HeardRecord::Kind::DetectorAnswers:
        break;
    }
    return QStringLiteral("detector_answers");
}

QString OutcomeName(HeardOutcome outcome)
{
    switch (outcome) {
    case HeardOutcome::Answered:
        return QStringLiteral("answered");
    case HeardOutcome::Refused:
        return QStringLiteral("refused");
    case HeardOutcome::WrongReply:
        return QStringLiteral("wrong_reply");
    case HeardOutcome::BadCrc:
        return QStringLiteral("bad_crc");
    case HeardOutcome::Torn:
        return QStringLiteral("torn");
    case HeardOutcome::NoReply:
        return QStringLiteral("no_reply");
    case HeardOutcome::Broadcast:
        return QStringLiteral("broadcast");
    case HeardOutcome::Unfinished:
        break;
    }
    return QStringLiteral("unfinished");
}

QString Hex(const std::vector<std::uint8_t>& bytes)
{
    // raw only borrows the vector's memory; toHex makes the copy, so the result does not depend on
    // bytes. Two digits a byte, no separators: 0x01 0xA3 gives "01A3".
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                   qsizetype(bytes.size()));
    return QString::fromLatin1(raw.toHex().toUpper());
}

QString Utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// A packed value as a JSON number; nothing when its digits do not read (the words say so).
std::optional<QJsonValue> Value(const BcdValue& value)
{
    // The exception stops here, so one unreadable value costs its own field and not the whole
    // record.
    try {
        return JsonNumber(BcdToFloat(value));
    } catch (const Error&) {
        return std::nullopt;
    }
}

void AddReading(const DecodedReply& reply, QList<std::pair<QString, QJsonValue>>& fields)
{
    const auto add = [&fields](const char* name, const std::optional<QJsonValue>& value) {
        if (value)
            fields.append({QString::fromLatin1(name), *value});
    };
    // The branch is chosen by type at compile time, so each may use members that only its own
    // reading has. A reading without a branch adds no field.
    std::visit(
        [&](const auto& reading) {
            using Reading = std::decay_t<decltype(reading)>;
            if constexpr (std::is_same_v<Reading, ConcentrationReading>) {
                add("concentration", Value(reading.concentration));
            } else if constexpr (std::is_same_v<Reading, StatusReading>) {
                add("status", StatusName(reading.kind));
                add("status_byte", int{reading.statusByte});
            } else if constexpr (std::is_same_v<Reading, ThresholdsReading>) {
                add("threshold1", Value(reading.threshold1));
                add("threshold2", Value(reading.threshold2));
            } else if constexpr (std::is_same_v<Reading, ChecksumReading>) {
                add("checksum", ChecksumHex(reading));
            }
        },
        reply);
}

} // namespace

// Microseconds as milliseconds to a tenth, with the text's decimal separator: "12", "12,3".
QString ListenRecords::Milliseconds(std::int64_t microseconds) const
{
    // Whole-number division cuts and does not round: 12390 µs is 123 tenths, "12,3", and 12040 µs
    // is 120 tenths, "12". Callers check that the delay is not negative; a negative one would put
    // a second minus after the separator.
    const std::int64_t tenths = microseconds / 100;
    QString text = QString::number(tenths / 10);
    if (tenths % 10 != 0)
        text += QString::fromStdString(textSeparator_) + QString::number(tenths % 10);
    return text;
}

ListenRecords::ListenRecords(OutputFormat format, std::string textSeparator)
    : format_(format), textSeparator_(std::move(textSeparator))
{
}

void ListenRecords::Times(qint64 epochMs, QString& text, QString& recorded)
{
    // Rounds down on both sides of the epoch, so the rest below stays within 0 to 999: -1500 gives
    // second -2 and 500 ms, where plain division would give -1 and -500.
    const qint64 second = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    if (second != second_) {
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(second * 1000);
        secondText_ = moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
        const QString whole = RecordTime(moment); // "2026-12-16T10:15:30.000+03:00"
        // The cuts rely on RecordTime's fixed layout: 20 characters up to and including the point,
        // three digits of milliseconds, then the offset from position 23. If that layout changes,
        // these numbers must follow.
        secondPrefix_ = whole.left(20);
        secondOffset_ = whole.mid(23);
        second_ = second;
    }
    const QString milliseconds =
        QStringLiteral("%1").arg(epochMs - second * 1000, 3, 10, QLatin1Char('0'));
    text = secondText_ + milliseconds;
    recorded = secondPrefix_ + milliseconds + secondOffset_;
}

Record ListenRecords::Of(const HeardRecord& heard, qint64 epochMs)
{
    Record record;
    QString text;
    QString recorded;
    Times(epochMs, text, recorded);
    // Only what the output prints is made: a busy line gives many records a second.
    if (format_ == OutputFormat::Text) {
        record.text = text + QStringLiteral("  ") + Utf8(heard.requestText);
        if (heard.kind == HeardRecord::Kind::Exchange) {
            record.text += QStringLiteral(" — ") + Utf8(heard.replyText);
            if (heard.replyDelay >= 0)
                record.text +=
                    QStringLiteral(" (") + Milliseconds(heard.replyDelay) + QStringLiteral(" мс)");
        }
        return record;
    }
    auto& fields = record.fields;
    fields.append({QStringLiteral("time"), recorded});
    fields.append({QStringLiteral("kind"), KindName(heard.kind)});
    fields.append({QStringLiteral("address"), int{heard.address}});
    if (heard.command) {
        const std::string_view name = CommandName(*heard.command);
        // A string_view need not end in a zero byte, so its length is passed along.
        fields.append(
            {QStringLiteral("command"), QString::fromUtf8(name.data(), qsizetype(name.size()))});
    }
    // The other kinds have no outcome and no reply, so their record ends here.
    if (heard.kind != HeardRecord::Kind::Exchange) {
        if (heard.kind == HeardRecord::Kind::Frame)
            fields.append({QStringLiteral("request_bytes"), Hex(heard.request.bytes)});
        fields.append({QStringLiteral("request"), Utf8(heard.requestText)});
        return record;
    }
    fields.append({QStringLiteral("outcome"), OutcomeName(heard.outcome)});
    if (heard.decoded)
        AddReading(*heard.decoded, fields);
    if (heard.outcome == HeardOutcome::Refused)
        fields.append({QStringLiteral("exception_code"), int{heard.exceptionCode}});
    // A negative delay means there is none to tell, and the field is left out. Dividing by 100
    // first cuts to a tenth as the text does: 12390 µs gives 12.3.
    if (heard.replyDelay >= 0)
        fields.append({QStringLiteral("reply_ms"), double(heard.replyDelay / 100) / 10});
    fields.append({QStringLiteral("request"), Utf8(heard.requestText)});
    fields.append({QStringLiteral("reply"), Utf8(heard.replyText)});
    fields.append({QStringLiteral("request_bytes"), Hex(heard.request.bytes)});
    if (heard.reply)
        fields.append({QStringLiteral("reply_bytes"), Hex(heard.reply->bytes)});
    return record;
}

} // namespace olvenor::cli
