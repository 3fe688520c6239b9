/*
 * Keeps calibration records as checked CSV lines in an append-only file, and writes a separate CSV
 * for spreadsheets. StoreLine and RecordFromLine are each other's inverse and must change
 * together. Append opens the file anew for each record, so the store holds no state beyond its
 * path and write call. Parse lets the later line of an id replace the earlier one, which makes it
 * harmless to write a record again. The export has neither ids nor checks and is not meant to be
 * read back by Parse.
 */
#include "record/calibration_store.h"

#include "record/csv_line.h"
#include "record/record_time.h"
#include "record/regular_file.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLocale>

#include <algorithm>

namespace olvenor {

namespace {

const QChar kComma = QLatin1Char(',');

// RecordFromLine reads fields by their position here and requires exactly this many. Parse skips a
// header only when it equals this text, so after a changed title the header in an existing file
// would be counted as unreadable.
const QStringList& StoreHeader()
{
    static const QStringList header = {
        QStringLiteral("id"),      QStringLiteral("время"),
        QStringLiteral("порт"),    QStringLiteral("устройство"),
        QStringLiteral("адрес"),   QStringLiteral("контрольная сумма ПО"),
        QStringLiteral("вид"),     QStringLiteral("значение"),
        QStringLiteral("до"),      QStringLiteral("после"),
        QStringLiteral("контроль")};
    return header;
}

// Parse splits the file at line feeds before it looks at quotes, so a line end inside a field
// would tear the record in two even when quoted.
QString OneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QString StoredNumber(double value)
{
    // The shortest form that reads back as the same double, always with a point: 0.1 is stored as
    // 0.1, whatever the locale.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// An absent value becomes an empty field, which NumberField turns back into an absent value; a
// measured zero is stored as 0.
QString StoredNumber(const std::optional<double>& value)
{
    return value ? StoredNumber(*value) : QString();
}

// Catches a line cut short or changed, whatever field it ends in.
QString LineCheck(const QString& line)
{
    // Eight hexadecimal digits can hold neither a comma nor a quote, so the last comma of a whole
    // line is the one before the check.
    return QString::fromLatin1(
        QCryptographicHash::hash(line.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

QString StoreLine(const CalibrationRecord& record)
{
    const QString fields = CsvLine(
        {record.id, RecordTime(record.time), OneLine(record.port), OneLine(record.device),
         OneLine(record.address), OneLine(record.checksum), KindText(record.kind),
         StoredNumber(record.sent), StoredNumber(record.before), StoredNumber(record.after)},
        kComma);
    // The check covers the fields as written, quotes included, so it can be verified before the
    // line is parsed.
    return fields + kComma + LineCheck(fields);
}

// ok is only ever lowered, never raised, so one flag can gather the result of several fields. A
// field that is no number still returns a value; the caller must look at ok before using it.
std::optional<double> NumberField(const QString& text, bool* ok)
{
    if (text.isEmpty())
        return std::nullopt;
    bool number = false;
    const double value = text.toDouble(&number);
    *ok = *ok && number;
    return value;
}

std::optional<CalibrationRecord> RecordFromLine(const QString& line)
{
    // In a line cut short, what follows its last comma is some part of a field, which does not
    // match the check of the text before it.
    const qsizetype lastComma = line.lastIndexOf(kComma);
    if (lastComma < 0 || LineCheck(line.left(lastComma)) != line.mid(lastComma + 1))
        return std::nullopt;
    // The whole line is parsed, check included, so the count must equal the header's 11. That also
    // makes the fixed indexes below valid.
    const std::optional<QStringList> fields = ParseCsvLine(line, kComma);
    if (!fields || fields->size() != StoreHeader().size())
        return std::nullopt;
    const std::optional<CalibrationKind> kind = KindFromText(fields->at(6));
    CalibrationRecord record;
    record.id = fields->at(0);
    record.time = ParseRecordTime(fields->at(1));
    record.port = fields->at(2);
    record.device = fields->at(3);
    record.address = fields->at(4);
    record.checksum = fields->at(5);
    // NumberField accepts an empty field, which is right for the concentrations before and after
    // but not for the value sent, so that one is tested here. The fallbacks for the kind and the
    // value sent never leave this function, since ok is then false.
    bool ok = !record.id.isEmpty() && record.time.isValid() && kind && !fields->at(7).isEmpty();
    record.kind = kind.value_or(CalibrationKind::Zero);
    record.sent = NumberField(fields->at(7), &ok).value_or(0);
    record.before = NumberField(fields->at(8), &ok);
    record.after = NumberField(fields->at(9), &ok);
    if (!ok)
        return std::nullopt;
    return record;
}

} // namespace

CalibrationStore::CalibrationStore(const QString& dataFolder, WriteCall write)
    : path_(dataFolder + QStringLiteral("/calibrations.csv")), write_(std::move(write))
{
}

std::optional<WriteFault> CalibrationStore::Append(const CalibrationRecord& record)
{
    AppendFile file(write_);
    QByteArray bytes;
    bool written = file.Open(path_);
    if (written) {
        // If the file ends in half a line, appending straight after it would join the two and lose
        // this record as well. When the last byte cannot be read a line feed is added too, which
        // at worst makes a blank line that Parse skips.
        if (!file.AtLineStart())
            bytes += '\n'; // a torn line stays unreadable and this record starts a line of its own
        // The header goes in the same append as the first record, so an undone write takes both
        // away and the next one finds the file empty again.
        if (file.Size() == 0)
            bytes += CsvLine(StoreHeader(), kComma).toUtf8() + '\n';
        bytes += StoreLine(record).toUtf8() + '\n';
        // Nothing of it stays behind when the disk takes only a part: a header cut short would
        // never be written again.
        written = file.AppendWhole(bytes) && file.Sync();
    }
    if (written)
        return std::nullopt;
    // The reason comes from whichever of the open, the write or the sync failed. After a failed
    // sync the line may already be in the file; writing the record again then only adds a later
    // line with the same id.
    return WriteFault{path_, file.Reason()};
}

CalibrationStore::Contents CalibrationStore::Read() const
{
    const FileContents file = ReadRegularFile(path_);
    if (!file.error.isEmpty()) {
        Contents contents;
        contents.error = file.error;
        return contents;
    }
    return Parse(file.bytes);
}

CalibrationStore::Contents CalibrationStore::Parse(const QByteArray& file)
{
    Contents contents;
    const QString header = CsvLine(StoreHeader(), kComma);
    struct Found {
        CalibrationRecord record;
        qsizetype line;
    };
    QList<Found> found;
    QHash<QString, qsizetype> at; // where in found each id is
    qsizetype number = 0;
    // The list made by split lives as long as the loop, so the views into it stay valid. A file
    // that ends in a line feed gives an empty last piece, skipped below.
    for (QByteArrayView bytes : file.split('\n')) {
        ++number;
        QString line = QString::fromUtf8(bytes);
        // A file saved again with CRLF line ends still matches its checks and its header.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line == header)
            continue;
        std::optional<CalibrationRecord> record = RecordFromLine(line);
        if (!record) {
            ++contents.unreadable;
            continue;
        }
        // The later line of an id is the record completed; found by its id, so that reading
        // stays linear in the file's length.
        const auto earlier = at.constFind(record->id);
        if (earlier != at.constEnd()) {
            found[*earlier] = {std::move(*record), number};
        } else {
            at.insert(record->id, found.size());
            found.append({std::move(*record), number});
        }
    }
    // Newest first, and for equal times the later line first: in that example A comes before B.
    // The positions in the hash no longer fit after this sort.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.record.time != b.record.time ? a.record.time > b.record.time : a.line > b.line;
    });
    for (Found& one : found)
        contents.records.append(std::move(one.record));
    return contents;
}

QString CalibrationFaultText(const WriteFault& fault)
{
    return QStringLiteral("Протокол калибровки не записан: %1: %2. Запись повторяется после "
                          "каждого обмена, пока программа открыта")
        .arg(fault.path, fault.reason);
}

QByteArray CalibrationExport(const QList<CalibrationRecord>& records, const QLocale& locale)
{
    // Where decimals take a comma, a comma between fields would clash with the one inside numbers,
    // so both are chosen together.
    const bool decimalComma = locale.decimalPoint() == QStringLiteral(",");
    const QChar separator = decimalComma ? QLatin1Char(';') : kComma;
    // Digits and a minus a spreadsheet reads in any locale (some write a minus sign of their
    // own, or digits of another script, that spreadsheets take for text).
    const auto number = [&](const std::optional<double>& value) {
        if (!value)
            return QString();
        // The C locale gives ASCII digits and a point; only the point is then exchanged, so 12.5
        // becomes "12,5" or stays "12.5". An absent value leaves the cell empty.
        QString text = QLocale::c().toString(*value, 'f', QLocale::FloatingPointShortest);
        if (decimalComma)
            text.replace(QLatin1Char('.'), QLatin1Char(','));
        return text;
    };
    // Marked as hexadecimal: a spreadsheet reads 00123456 as a number and 0012E456 as a power
    // of ten.
    const auto checksum = [](const QString& hex) {
        // An empty checksum stays empty, since a bare 0x would look like a value.
        return hex.isEmpty() ? hex : QStringLiteral("0x") + hex;
    };
    QString text = CsvLine({QStringLiteral("Дата и время"), QStringLiteral("Порт"),
                            QStringLiteral("Устройство"), QStringLiteral("Адрес"),
                            QStringLiteral("Контрольная сумма ПО"),
                            QStringLiteral("Вид корректировки"), QStringLiteral("Значение, %НКПР"),
                            QStringLiteral("До, %НКПР"), QStringLiteral("После, %НКПР")},
                           separator) +
                   QStringLiteral("\r\n");
    // Rows keep the order of the list given; nothing is sorted or merged here.
    for (const CalibrationRecord& record : records) {
        text += CsvLine({record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), record.port,
                         record.device, record.address, checksum(record.checksum),
                         KindText(record.kind), number(record.sent), number(record.before),
                         number(record.after)},
                        separator) +
                QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace olvenor
