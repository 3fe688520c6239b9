/*
 * Builds the Records for the register commands: a detector's state, an event and the result of an
 * import. Each method composes a Russian sentence in the given locale and, beside it, fields whose
 * names must match those in RegisterCsvColumns. Strings such as tags and site names pass through
 * Printable for the sentence but enter the fields as they are. A value that is not known is mostly
 * written as null, which JSON prints and CSV shows as an empty cell.
 */
#include "cli/register_records.h"

#include "record/record_time.h"
#include "register/register_text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace olvenor::cli {

namespace {

// Fixed names for the fields; the sentence takes its words from DueStatusText. Unknown leaves the
// switch and shares the final return with any value outside the enum.
QString DueStatusName(DueStatus status)
{
    switch (status) {
    case DueStatus::Current:
        return QStringLiteral("current");
    case DueStatus::DueSoon:
        return QStringLiteral("soon");
    case DueStatus::Overdue:
        return QStringLiteral("overdue");
    case DueStatus::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Day order for the sentences; the date fields use the ISO form.
QString Day(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString Moment(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Tests whether a value is present, not what it is: a threshold of 0 is written as 0, and only a
// missing one as null.
QJsonValue Optional(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Makes an empty string null, so that "not known" looks the same for text as for numbers.
QJsonValue OptionalText(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

// Show and Export print events and share one list. The default leads to the detector columns
// below, so a command without a case of its own gets those.
QStringList RegisterCsvColumns(CliCommand command)
{
    switch (command) {
    case CliCommand::RegisterShow:
    case CliCommand::RegisterExport:
        return {"id",       "time",       "kind",          "site",   "line",       "address",
                "detector", "tag",        "port",          "device", "technician", "machine",
                "program",  "supersedes", "superseded_by", "text",   "data"};
    case CliCommand::RegisterImport:
        return {"folder", "added", "known", "unreadable", "joined"};
    default:
        break;
    }
    return {"site",
            "line",
            "address",
            "tag",
            "location",
            "serial",
            "gas",
            "installed",
            "last_calibration",
            "last_calibration_result",
            "calibrated",
            "due",
            "due_status",
            "interval_months",
            "checksum",
            "checksum_changed",
            "threshold1",
            "threshold2",
            "flags",
            "id"};
}

// The option is set on the member before any use, so it also holds for CalibrationResult and
// EventText, which receive the same locale: 1234.5 prints without a thousands separator.
RegisterRecords::RegisterRecords(QLocale locale) : locale_(std::move(locale))
{
    locale_.setNumberOptions(QLocale::OmitGroupSeparator);
}

// Prints the fewest digits that read back to the same value, with the locale's decimal mark and no
// exponent: 12.50 gives "12.5" or "12,5".
QString RegisterRecords::Number(double value) const
{
    return locale_.toString(value, 'f', QLocale::FloatingPointShortest);
}

// The sentence treats gaps in two ways. Location, serial, checksum, thresholds and flags are left
// out when there is nothing to show, while address, calibration and due date are always mentioned,
// with "?" or words saying that they are missing. The fields are all added on every call, so the
// set of JSON keys does not depend on the detector.
Record RegisterRecords::Detector(const DetectorRow& row) const
{
    const DetectorState& detector = row.detector;
    Record record;
    QStringList parts;
    // All four values go into one arg call, so a tag or site name that contains "%1" is printed as
    // it is and not taken for a marker.
    parts << QStringLiteral("адрес %1 «%2» — %3 / %4")
                 .arg(detector.address ? QString::number(*detector.address) : QStringLiteral("?"),
                      Printable(detector.tag), Printable(row.siteName), Printable(row.lineName));
    if (!detector.location.isEmpty())
        parts << QStringLiteral("место: ") + Printable(detector.location);
    if (!detector.serial.isEmpty())
        parts << QStringLiteral("зав. № ") + Printable(detector.serial);
    // Computed once for both uses. The sentence shows it only beside a valid calibration date; the
    // field has it whenever it is not empty.
    const QString result = CalibrationResult(detector, locale_);
    parts << (detector.lastCalibration.isValid()
                  ? QStringLiteral("калибровка %1 (%2)")
                        .arg(Day(detector.lastCalibration.date()), Printable(result))
                  : QStringLiteral("калибровок нет"));
    // Without a date the sentence leaves the status out, but the "due_status" field still gives
    // it.
    parts << (row.due.date ? QStringLiteral("срок %1 (%2)")
                                 .arg(Day(*row.due.date), DueStatusText(row.due.status))
                           : QStringLiteral("срок не известен"));
    if (!detector.checksum.isEmpty())
        parts << QStringLiteral("ПО ") + Printable(detector.checksum);
    // One known threshold is enough to print the pair: 20 with no second one gives "20 / ?".
    if (detector.threshold1 || detector.threshold2)
        parts << QStringLiteral("пороги %1 / %2")
                     .arg(detector.threshold1 ? Number(*detector.threshold1) : QStringLiteral("?"),
                          detector.threshold2 ? Number(*detector.threshold2) : QStringLiteral("?"));
    QStringList flagTexts;
    QJsonArray flagNames;
    // Upper-case words go to the sentence and fixed names to the array, which CSV prints in one
    // cell with spaces between. With no flags the array is empty and so is the cell.
    for (DetectorFlag flag : row.flags) {
        flagTexts << FlagText(flag).toUpper();
        flagNames.append(FlagName(flag));
    }
    if (!flagTexts.isEmpty())
        parts << flagTexts.join(QStringLiteral(", "));
    record.text = parts.join(QStringLiteral("; "));

    const auto add = [&](const char* name, const QJsonValue& value) {
        record.fields.append({QString::fromLatin1(name), value});
    };
    add("id", detector.id);
    add("site", row.siteName);
    add("line", row.lineName);
    add("address", detector.address ? QJsonValue(*detector.address) : QJsonValue());
    add("tag", detector.tag);
    add("location", detector.location);
    add("serial", detector.serial);
    add("gas", detector.gas);
    // An invalid date turns into an empty string, which OptionalText makes null.
    add("installed", OptionalText(detector.installed.toString(Qt::ISODate)));
    add("last_calibration", detector.lastCalibration.isValid()
                                ? QJsonValue(RecordTime(detector.lastCalibration))
                                : QJsonValue());
    add("last_calibration_result", OptionalText(result));
    add("calibrated",
        detector.calibrated.isValid() ? QJsonValue(RecordTime(detector.calibrated)) : QJsonValue());
    add("due", row.due.date ? QJsonValue(row.due.date->toString(Qt::ISODate)) : QJsonValue());
    add("due_status", DueStatusName(row.due.status));
    add("interval_months", row.due.months);
    add("checksum", OptionalText(detector.checksum));
    add("checksum_changed", detector.checksumChanged);
    add("threshold1", Optional(detector.threshold1));
    add("threshold2", Optional(detector.threshold2));
    add("flags", flagNames);
    return record;
}

// names may be null. Then the sentence has no place in it and the "site", "line" and "tag" fields
// are not added at all, while "detector" still carries the identifier.
Record RegisterRecords::Event(const RegisterEvent& event, const QString& supersededBy,
                              const RegisterNames* names) const
{
    Record record;
    const QString text = EventText(event, locale_);
    QString where;
    QString tag;
    if (names) {
        // An identifier that is not in the map gives an empty tag, which is then left out of the
        // place.
        tag = names->tags.value(event.detector);
        QStringList place;
        // Two cases are kept apart: an event without a site says so in words, and a site
        // identifier that names does not know shows as "?". An event without a line just skips
        // that part.
        if (!event.site.isEmpty())
            place << Printable(names->sites.value(event.site, QStringLiteral("?")));
        else
            place << QStringLiteral("без объекта");
        if (!event.line.isEmpty())
            place << Printable(names->lines.value(event.line, QStringLiteral("?")));
        if (event.address)
            place << QStringLiteral("адрес %1").arg(*event.address);
        if (!tag.isEmpty())
            place << QStringLiteral("«%1»").arg(Printable(tag));
        where = place.join(QStringLiteral(" / ")) + QStringLiteral(": ");
    }
    // Empty parts are skipped so that no stray commas appear; the three author fields below are
    // written even when empty.
    QStringList author;
    for (const QString& part :
         {event.author.technician, event.author.machine, event.author.program})
        if (!part.isEmpty())
            author << Printable(part);
    // One arg call again, since the event's text may contain percent signs. Without names, where
    // is empty and the text follows the time directly.
    record.text = QStringLiteral("%1  %2%3").arg(Moment(event.time), where, text);
    if (!author.isEmpty())
        record.text += QStringLiteral(" (%1)").arg(author.join(QStringLiteral(", ")));
    if (!supersededBy.isEmpty())
        record.text += QStringLiteral(" [заменено записью %1]").arg(supersededBy);

    const auto add = [&](const char* name, const QJsonValue& value) {
        record.fields.append({QString::fromLatin1(name), value});
    };
    add("id", event.id);
    add("time", RecordTime(event.time));
    add("kind", event.kind);
    if (names) {
        // Looked up without the "?" default of the sentence, so an unknown site or line becomes
        // null here.
        add("site", OptionalText(names->sites.value(event.site)));
        add("line", OptionalText(names->lines.value(event.line)));
        add("tag", OptionalText(tag));
    }
    add("address", event.address ? QJsonValue(*event.address) : QJsonValue());
    add("detector", OptionalText(event.detector));
    add("port", OptionalText(event.port));
    add("device", OptionalText(event.device));
    add("technician", event.author.technician);
    add("machine", event.author.machine);
    add("program", event.author.program);
    add("supersedes", OptionalText(event.supersedes));
    add("superseded_by", OptionalText(supersededBy));
    // The bare words of the event, without the time, place, author and superseded note that the
    // record's sentence adds.
    add("text", text);
    add("data", event.data);
    return record;
}

// Added and known counts are always in the sentence, unreadable and joined ones only above zero.
// The fields carry all four, zeros included, so a reader of JSON or CSV need not treat a missing
// count as zero.
Record RegisterRecords::Imported(const QString& folder, const ImportResult& result) const
{
    Record record;
    record.text = QStringLiteral("%1: добавлено записей %2, уже были %3")
                      .arg(folder)
                      .arg(result.added)
                      .arg(result.known);
    if (result.unreadable > 0)
        record.text += QStringLiteral(", нечитаемых %1").arg(result.unreadable);
    if (result.joined > 0)
        record.text += QStringLiteral(", объединено датчиков %1").arg(result.joined);
    record.fields = {{QStringLiteral("folder"), folder},
                     {QStringLiteral("added"), result.added},
                     {QStringLiteral("known"), result.known},
                     {QStringLiteral("unreadable"), result.unreadable},
                     {QStringLiteral("joined"), result.joined}};
    return record;
}

} // namespace olvenor::cli
