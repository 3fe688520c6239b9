/*
 * Prepares text for a program's messages and its --help. Values on their way into a message pass
 * through WrittenOut, so that what the user typed cannot act on the terminal, and the refusal of a
 * control character quotes the value the same way. The help side turns options into their written
 * form and lays rows out in two columns. Nothing is kept between calls.
 */
#include "core/program/command_line_text.h"

#include <QStringList>

namespace olvenor {

QString WrittenOut(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            shown += c;
            continue;
        }
        switch (c.unicode()) {
        case '\t':
            shown += QStringLiteral("\\t");
            break;
        case '\n':
            shown += QStringLiteral("\\n");
            break;
        case '\r':
            shown += QStringLiteral("\\r");
            break;
        default:
            // At least two hex digits, zero-filled: escape (27) becomes \x1b, and 1 becomes \x01.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

QString QuotedValue(const QString& value)
{
    return QStringLiteral("«") + WrittenOut(value) + QStringLiteral("»");
}

QString ControlCharacterComplaint(const QString& value)
{
    // Stops at the first control character, so the code named is that one's even if more follow.
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("%1 содержит управляющий символ (код %2)")
                .arg(QuotedValue(value))
                .arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return {};
}

QString HelpRows(const std::vector<HelpRow>& rows, int column)
{
    const QString indent(column, QLatin1Char(' '));
    QString help;
    for (const HelpRow& row : rows) {
        // With column 20, a 12-character row is padded to 20, while a 25-character one grows to 27
        // and its text starts further right.
        const QString written = QStringLiteral("  ") + row.written;
        // A row wider than the column still keeps two spaces before its text.
        help += written.leftJustified(std::max<qsizetype>(column, written.size() + 2));
        // Further lines are indented to column even under a row that is wider than it.
        help += QString(row.text).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        help += QLatin1Char('\n');
    }
    return help;
}

QString WrittenOption(const QCommandLineOption& option, const QString& valueName)
{
    QStringList names;
    for (const QString& name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString written = names.join(QStringLiteral(", "));
    // An option without a value gets no trailing space.
    if (!valueName.isEmpty())
        written += QLatin1Char(' ') + valueName;
    return written;
}

QString WrittenOption(const QCommandLineOption& option)
{
    return WrittenOption(option, option.valueName());
}

} // namespace olvenor
