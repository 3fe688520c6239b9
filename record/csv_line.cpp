/*
 * Writes and reads back single CSV lines with a separator the caller chooses. CsvLine quotes a
 * field just when it needs it, and ParseCsvLine undoes that. Malformed quoting refuses the whole
 * line, so a caller does not get part of its fields. Both sides must be given the same separator.
 */
#include "record/csv_line.h"

namespace olvenor {

QString CsvField(const QString& text, QChar separator)
{
    const bool quoted = text.contains(separator) || text.contains(QLatin1Char('"')) ||
                        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                        (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString CsvLine(const QStringList& fields, QChar separator)
{
    QStringList written;
    written.reserve(fields.size());
    for (const QString& field : fields)
        written << CsvField(field, separator);
    return written.join(separator);
}

std::optional<QStringList> ParseCsvLine(const QString& line, QChar separator)
{
    QStringList fields;
    QString field;
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (true) {
        field.clear();
        if (i < size && line.at(i) == QLatin1Char('"')) {
            ++i;
            while (true) {
                if (i >= size)
                    return std::nullopt; // the quote never closes
                if (line.at(i) == QLatin1Char('"')) {
                    // A doubled quote stands for one quote and the field goes on; a single one
                    // closes it, so "a""b" yields a"b.
                    if (i + 1 < size && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line.at(i++);
            }
            if (i < size && line.at(i) != separator)
                return std::nullopt;
        } else {
            while (i < size && line.at(i) != separator) {
                // CsvField would have quoted such a field, so a bare quote here means the line was
                // not written by it.
                if (line.at(i) == QLatin1Char('"'))
                    return std::nullopt;
                field += line.at(i++);
            }
        }
        fields << field;
        // Tested after the field is stored: "a;" with separator ";" goes round once more and
        // yields "a" and an empty field. An empty line yields one empty field.
        if (i >= size)
            return fields;
        ++i; // the separator
    }
}

} // namespace olvenor
