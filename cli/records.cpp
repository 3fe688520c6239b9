/*
 * Turns the result of a command into a Record, a Russian sentence beside a list of named fields,
 * and prints Records as text, JSON or CSV. The Records methods only build, writing numbers in the
 * sentence with the text separator and in the fields through JsonNumber. RecordOutput::Write then
 * prints either the sentence or the fields, by format. For CSV it looks each column up among the
 * fields by name, so the names used in the builders and those in CsvColumns have to agree. Records
 * holds nothing but its separator, while RecordOutput remembers whether the CSV header is out, so
 * one output object must serve a whole run.
 */
#include "cli/records.h"

#include "cli/register_records.h"
#include "engine/status_words.h"
#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "protocol/value_text.h"
#include "record/csv_line.h"
#include "record/record_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace olvenor::cli {

namespace {

// Follows numbers in the sentences only; the fields carry the bare number.
const QString kUnit = QStringLiteral("% НКПР");

// The length is passed on because a string_view need not end in a null byte.
QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The window's words for the status.
QString StatusText(StatusKind kind)
{
    return Text(StatusWord(kind));
}

// The width of 2 with a '0' fill keeps the leading zero: 10 gives "0a", then "0A". Two is a
// minimum width, so a value above 255 would take more digits.
QString Hex2(unsigned value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// For the sentences only; the "time" field is written by RecordTime instead.
QString TextTime(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The prefix ends in a colon and a space, so the caller appends its words directly.
QString Where(std::int32_t address)
{
    return QStringLiteral("адрес %1: ").arg(address);
}

// Flattens a field into one CSV cell. Arrays go through this function item by item and are joined
// with spaces, so [true, "a"] becomes "true a"; an item that itself holds a space can no longer be
// told from two. Quoting is not done here, as Write passes the whole row to CsvLine.
QString CsvValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::fromStdString(ValueToText(value.toDouble(), "."));
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList items;
        for (const QJsonValue& item : value.toArray())
            items << CsvValue(item);
        return items.join(QLatin1Char(' '));
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined values end here and leave the cell empty.
    default:
        return {};
    }
}

} // namespace

// The value as its text shows it, so that JSON prints 12.3456 and not the binary neighbour that
// BcdToFloat's scaling may give (12.345600000000001).
QJsonValue JsonNumber(double value)
{
    // Both calls must be given the same separator, or the text would not be read back as it was
    // written.
    return TextToValue(ValueToText(value, "."), ".");
}

QString StatusName(StatusKind kind)
{
    return Text(WordsOf(kind).key);
}

// Bytes are taken in stored order with two digits each, so zeros are kept: 0A 1F 00 3C gives
// "0A1F003C".
QString ChecksumHex(const ChecksumReading& checksum)
{
    QString hex;
    for (const std::uint8_t byte : checksum.bytes)
        hex += Hex2(byte);
    return hex;
}

// A field whose name is not listed here is dropped from CSV without notice, though JSON still
// prints it. That is the case for the "exception_code" of PollFailure and ScanFound. The switch
// has no default label, so a compiler that checks enum switches can point out a command that was
// not added.
QStringList CsvColumns(CliCommand command)
{
    switch (command) {
    case CliCommand::Read:
        return {"address", "concentration", "status", "status_byte"};
    case CliCommand::Poll:
        return {"time", "address", "concentration", "status", "status_byte", "error", "message"};
    case CliCommand::Thresholds:
    case CliCommand::SetThreshold:
        return {"address", "threshold1", "threshold2"};
    case CliCommand::Checksum:
        return {"address", "checksum"};
    case CliCommand::Zero:
    case CliCommand::Span:
        return {"address", "correction", "value", "acknowledged"};
    case CliCommand::SetAddress:
        return {"address", "assigned"};
    case CliCommand::Listen:
        return {"time",          "kind",           "address",     "command",    "outcome",
                "concentration", "status",         "status_byte", "threshold1", "threshold2",
                "checksum",      "exception_code", "reply_ms",    "request",    "reply",
                "request_bytes", "reply_bytes"};
    case CliCommand::Scan:
    case CliCommand::Calibrate: // text or JSON only
    case CliCommand::BumpTest:
        break;
    case CliCommand::RegisterList:
    case CliCommand::RegisterShow:
    case CliCommand::RegisterExport:
    case CliCommand::RegisterImport:
    case CliCommand::Due:
        return RegisterCsvColumns(command);
    }
    // The scan's columns; Calibrate and BumpTest break out of the switch to the same list.
    return {"address", "concentration", "status", "status_byte", "checksum", "error", "message"};
}

Records::Records(std::string textSeparator) : textSeparator_(std::move(textSeparator)) {}

QString Records::Number(double value) const
{
    return QString::fromStdString(ValueToText(value, textSeparator_));
}

// With a time, the moment goes in front of the sentence and becomes the first field; without one,
// both are left out.
Record Records::Reading(std::int32_t address, double concentration, const StatusReading& status,
                        const std::optional<QDateTime>& time) const
{
    Record record;
    record.text = Where(address) + Number(concentration) + QLatin1Char(' ') + kUnit +
                  QStringLiteral(", статус ") + StatusText(status.kind) + QStringLiteral(" (") +
                  Hex2(status.statusByte) + QLatin1Char(')');
    if (time) {
        record.text.prepend(TextTime(*time) + QStringLiteral("  "));
        record.fields.append({QStringLiteral("time"), RecordTime(*time)});
    }
    record.fields.append({QStringLiteral("address"), address});
    record.fields.append({QStringLiteral("concentration"), JsonNumber(concentration)});
    record.fields.append({QStringLiteral("status"), StatusName(status.kind)});
    // A decimal number here, hexadecimal in the sentence: byte 10 prints as 10 in the field and as
    // "(0A)" in the text.
    record.fields.append({QStringLiteral("status_byte"), int{status.statusByte}});
    return record;
}

Record Records::Thresholds(std::int32_t address, double threshold1, double threshold2) const
{
    Record record;
    // One arg call fills all the markers in a single pass, and %3 puts the unit in both places.
    // Chained calls would scan the inserted unit, which itself holds a percent sign.
    record.text = Where(address) + QStringLiteral("порог 1 %1 %3, порог 2 %2 %3")
                                       .arg(Number(threshold1), Number(threshold2), kUnit);
    record.fields = {{QStringLiteral("address"), address},
                     {QStringLiteral("threshold1"), JsonNumber(threshold1)},
                     {QStringLiteral("threshold2"), JsonNumber(threshold2)}};
    return record;
}

Record Records::Checksum(std::int32_t address, const ChecksumReading& checksum) const
{
    const QString hex = ChecksumHex(checksum);
    Record record;
    record.text = Where(address) + QStringLiteral("контрольная сумма ПО ") + hex;
    record.fields = {{QStringLiteral("address"), address}, {QStringLiteral("checksum"), hex}};
    return record;
}

// Whatever is not ZeroCorrection is named "span", so only the two correction commands may be
// passed. "acknowledged" is a constant and nothing is checked here: the caller must build this
// record only once the detector has accepted the correction.
Record Records::Correction(std::int32_t address, Command command, double value) const
{
    const bool zero = command == Command::ZeroCorrection;
    Record record;
    record.text = Where(address) + Text(CommandName(command)) +
                  QStringLiteral(" по %1 %2 принята").arg(Number(value), kUnit);
    record.fields = {
        {QStringLiteral("address"), address},
        {QStringLiteral("correction"), zero ? QStringLiteral("zero") : QStringLiteral("span")},
        {QStringLiteral("value"), JsonNumber(value)},
        {QStringLiteral("acknowledged"), true}};
    return record;
}

// The "address" field is the new address, not the one the command was sent to.
Record Records::AddressAssigned(std::int32_t newAddress) const
{
    Record record;
    record.text = QStringLiteral("датчику присвоен адрес %1").arg(newAddress);
    record.fields = {{QStringLiteral("address"), newAddress}, {QStringLiteral("assigned"), true}};
    return record;
}

Record Records::PollFailure(std::int32_t address, const QDateTime& time,
                            std::optional<double> concentration,
                            const ExchangeFailure& failure) const
{
    Record record;
    record.text = TextTime(time) + QStringLiteral("  ");
    // The address prefix is added together with the concentration. Without a concentration the
    // sentence names the address only if failure.message does, while the "address" field is there
    // in both cases.
    if (concentration)
        record.text += Where(address) + Number(*concentration) + QLatin1Char(' ') + kUnit +
                       QStringLiteral("; ");
    record.text += failure.message;
    record.fields = {{QStringLiteral("time"), RecordTime(time)},
                     {QStringLiteral("address"), address}};
    if (concentration)
        record.fields.append({QStringLiteral("concentration"), JsonNumber(*concentration)});
    record.fields.append({QStringLiteral("error"), FailureName(failure.kind)});
    // Only a refusal carries an exception code, so other failures have no such field.
    if (failure.kind == ExchangeFailure::Kind::Refused)
        record.fields.append({QStringLiteral("exception_code"), int{failure.exceptionCode}});
    record.fields.append({QStringLiteral("message"), failure.message});
    return record;
}

// Takes the data, status and checksum in turn. Say the data reads 12.5, the status is refused and
// the checksum gets no answer: the sentence shows the value and both problems, "error" names the
// refusal, as it came first, and "message" holds both problems. The order of the steps therefore
// decides which problem gives "error" its name.
Record Records::ScanFound(const ScanFinding& finding,
                          const std::optional<ScanCutShort>& cutShort) const
{
    const std::int32_t address = finding.address;
    Record record;
    record.fields.append({QStringLiteral("address"), address});
    QStringList shown;    // the text's parts, in order
    QStringList problems; // what did not read, for "message"
    QString error;        // the first problem's name
    std::optional<std::uint8_t> exceptionCode;
    // Only the first problem sets the name, but the words of each are kept, in the sentence and
    // for "message".
    const auto problem = [&](const QString& name, const QString& text) {
        if (error.isEmpty())
            error = name;
        problems << text;
        shown << text;
    };
    // A part that is not a good reply: why, in the words of the other messages.
    const auto notRead = [&](const ScanAnswer& answer, Command command) {
        switch (answer.kind) {
        // A part that was not asked is no problem by itself; the cutShort step below reports a
        // missing status or checksum.
        case ScanAnswer::Kind::NotAsked:
        case ScanAnswer::Kind::Good:
            return;
        case ScanAnswer::Kind::Refused:
            if (!exceptionCode)
                exceptionCode = answer.exceptionCode;
            problem(FailureName(ExchangeFailure::Kind::Refused),
                    RefusalMessage(command, answer.exceptionCode));
            return;
        case ScanAnswer::Kind::Garbled:
            problem(QStringLiteral("garbled"),
                    QStringLiteral("ответ на %1 не сходится").arg(NameAsObject(command)));
            return;
        case ScanAnswer::Kind::Silent:
            problem(FailureName(ExchangeFailure::Kind::NoReply),
                    QStringLiteral("нет ответа на %1").arg(NameAsObject(command)));
            return;
        }
    };

    // Tested before the data, so that no concentration is shown for an address where several
    // detectors may have answered at once. Status and checksum are still handled below.
    if (finding.MaybeSeveralDetectors()) {
        problem(QStringLiteral("garbled"),
                QStringLiteral("ошибка связи / возможно, несколько датчиков с адресом %1")
                    .arg(address));
    } else if (const auto* data = std::get_if<ConcentrationReading>(&finding.data.reading);
               finding.data.kind == ScanAnswer::Kind::Good && data) {
        // BcdToFloat throws on digits it cannot decode. The conversion comes before anything is
        // added, so a failure leaves no half-written concentration, and catching it here lets the
        // status and checksum still be reported.
        try {
            const double concentration = BcdToFloat(data->concentration);
            shown << Number(concentration) + QLatin1Char(' ') + kUnit;
            record.fields.append({QStringLiteral("concentration"), JsonNumber(concentration)});
        } catch (const Error& failure) {
            problem(FailureName(ExchangeFailure::Kind::Undecodable),
                    QStringLiteral("значение в ответе на %1 не читается: %2")
                        .arg(NameAsObject(Command::DataPoll), QString::fromUtf8(failure.what())));
        }
    } else {
        notRead(finding.data, Command::DataPoll);
    }
    // The value is used only if the answer is Good and the variant holds this type; kind alone
    // does not prove which reading is inside.
    if (const auto* status = std::get_if<StatusReading>(&finding.status.reading);
        finding.status.kind == ScanAnswer::Kind::Good && status) {
        shown << QStringLiteral("статус ") + StatusText(status->kind) + QStringLiteral(" (") +
                     Hex2(status->statusByte) + QLatin1Char(')');
        record.fields.append({QStringLiteral("status"), StatusName(status->kind)});
        record.fields.append({QStringLiteral("status_byte"), int{status->statusByte}});
    } else {
        notRead(finding.status, Command::Status);
    }
    if (const auto* checksum = std::get_if<ChecksumReading>(&finding.checksum.reading);
        finding.checksum.kind == ScanAnswer::Kind::Good && checksum) {
        const QString hex = ChecksumHex(*checksum);
        shown << QStringLiteral("контрольная сумма ПО ") + hex;
        record.fields.append({QStringLiteral("checksum"), hex});
    } else {
        notRead(finding.checksum, Command::Checksum);
    }
    // Found, but not asked the rest: a line without them must not read as a whole finding.
    if (cutShort && !finding.MaybeSeveralDetectors()) {
        QStringList notAsked;
        if (finding.status.kind == ScanAnswer::Kind::NotAsked)
            notAsked << QStringLiteral("статус");
        if (finding.checksum.kind == ScanAnswer::Kind::NotAsked)
            notAsked << QStringLiteral("контрольная сумма ПО");
        // If the scan stopped after the status, the list holds only the checksum. The name from
        // cutShort becomes "error" only when no earlier part has failed.
        if (!notAsked.isEmpty())
            problem(cutShort->error,
                    QStringLiteral("не спрошено: %1 (%2)")
                        .arg(notAsked.join(QStringLiteral(", ")), cutShort->reason));
    }

    record.text = Where(address) + shown.join(QStringLiteral(", "));
    // A finding without problems has neither "error" nor "message": the keys are absent in JSON
    // and the cells empty in CSV.
    if (!error.isEmpty()) {
        record.fields.append({QStringLiteral("error"), error});
        // This is the code of the first refusal, even when "error" names an earlier problem of
        // another kind.
        if (exceptionCode)
            record.fields.append({QStringLiteral("exception_code"), int{*exceptionCode}});
        record.fields.append(
            {QStringLiteral("message"), Where(address) + problems.join(QStringLiteral("; "))});
    }
    return record;
}

// The stream is kept as a plain pointer and not closed here, so it must stay open as long as this
// object is used.
RecordOutput::RecordOutput(OutputFormat format, QStringList csvColumns, std::FILE* stream)
    : format_(format), columns_(std::move(csvColumns)), stream_(stream)
{
}

bool RecordOutput::Write(const Record& record)
{
    switch (format_) {
    case OutputFormat::Text:
        return WriteLine(record.text.toUtf8());
    case OutputFormat::Json: {
        // QJsonObject sorts its keys, so the order of the fields does not show in JSON. If a name
        // occurs twice, the last value stays, as in the CSV branch.
        QJsonObject object;
        for (const auto& [name, value] : record.fields)
            object.insert(name, value);
        return WriteLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    case OutputFormat::Csv:
        break;
    }
    // The header goes out with the first record, so a run without records prints nothing. The flag
    // is set only after a successful write, so a failed header is tried again by the next call.
    if (!headerWritten_) {
        if (!WriteLine(CsvLine(columns_, QLatin1Char(',')).toUtf8()))
            return false;
        headerWritten_ = true;
    }
    QStringList row;
    // The columns give the order of the cells; a column that finds no field adds an empty cell,
    // which keeps the row aligned with the header.
    for (const QString& column : columns_) {
        QString value;
        for (const auto& [name, field] : record.fields)
            if (name == column)
                value = CsvValue(field);
        row << value;
    }
    return WriteLine(CsvLine(row, QLatin1Char(',')).toUtf8());
}

// The array is taken by value because the line break is added to it. The flush counts as part of
// the write: fwrite may only fill the buffer, and a closed pipe can show up first in fflush.
bool RecordOutput::WriteLine(QByteArray line)
{
    line += '\n';
    return std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream_) ==
               static_cast<std::size_t>(line.size()) &&
           std::fflush(stream_) == 0;
}

} // namespace olvenor::cli
