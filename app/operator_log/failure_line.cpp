/*
 * Judges a line by its wording alone: operator notes, recognised by their time and caption, are
 * ruled out first, then three phrases are looked for in any letter case.
 */
#include "app/operator_log/failure_line.h"

#include <QRegularExpression>

namespace olvenor {

bool ReportsFailure(const QString& line)
{
    static const QRegularExpression note(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Заметка: "));
    if (note.match(line).hasMatch())
        return false;
    for (const QString& word :
         {QStringLiteral("ошибка"), QStringLiteral("нет ответа"), QStringLiteral("отказ")})
        if (line.contains(word, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace olvenor
