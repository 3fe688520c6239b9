#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace olvenor {

// One field as CSV writes it: in double quotes, with its quotes doubled, when it holds the
// separator, a quote, a line end or leading or trailing spaces; as it is otherwise.
QString CsvField(const QString& text, QChar separator);
QString CsvLine(const QStringList& fields, QChar separator);

// The fields of one line written as above (no line end inside); nothing when the line is not
// well-formed (an open quote, text after a closing quote).
std::optional<QStringList> ParseCsvLine(const QString& line, QChar separator);

} // namespace olvenor
