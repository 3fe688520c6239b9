/*
 * Checks texts meant for the register's fields and makes stored texts visible for display.
 * TextFault and Printable share one test for unprintable characters, so what is refused on entry
 * is what gets escaped when shown. Both step over a surrogate pair as a unit before using that
 * test.
 */
#include "register/register_text.h"

#include <QList>

namespace olvenor {

namespace {

// Looks at one UTF-16 unit, so callers must pass over whole pairs first: either half alone counts
// as unprintable.
bool Unprintable(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:   // C0, DEL, C1: tab, line breaks, escape
    case QChar::Other_Format:    // direction overrides, zero-width characters
    case QChar::Other_Surrogate: // half of a pair, alone
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString Hex(char16_t code, int digits)
{
    // The width is a minimum: 0x1B gives "1B" with 2 digits and "001B" with 4.
    return QString::number(code, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString Trimmed(const QString& text)
{
    return text.trimmed();
}

std::optional<QString> TextFault(const QString& text, const TextField& field)
{
    const QString trimmed = Trimmed(text);
    // Tested after trimming, so a required field holding only spaces counts as empty.
    if (field.required && trimmed.isEmpty())
        return QStringLiteral("Не указано поле «%1»").arg(field.name);
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // A pair of surrogates is one character outside the basic plane, and printable.
        if (trimmed.at(i).isHighSurrogate() && i + 1 < trimmed.size() &&
            trimmed.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // The position reported starts at 1 and counts UTF-16 units of the trimmed text: a tab
        // after "AB" is number 3.
        if (Unprintable(trimmed.at(i)))
            return QStringLiteral("Поле «%1» содержит непечатаемый символ U+%2 (знак %3): "
                                  "такие символы в реестр не записываются")
                .arg(field.name)
                .arg(Hex(trimmed.at(i).unicode(), 4))
                .arg(i + 1);
    }
    // Counts code points, so a surrogate pair is one character. The limit itself is allowed: 64
    // characters fit a tag, 65 do not.
    const qsizetype length = trimmed.toUcs4().size();
    if (length > field.maxLength)
        return QStringLiteral("Поле «%1» длиннее %2 знаков (%3)")
            .arg(field.name)
            .arg(field.maxLength)
            .arg(length);
    return std::nullopt;
}

QString Printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += text.at(++i);
        } else if (Unprintable(c)) {
            shown += c.unicode() < 0x100 ? QStringLiteral("\\x") + Hex(c.unicode(), 2)
                                         : QStringLiteral("\\u") + Hex(c.unicode(), 4);
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace olvenor
