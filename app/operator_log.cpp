#include "app/operator_log.h"

#include <QTextBlock>
#include <QTextCursor>

namespace olvenor {

OperatorLog::OperatorLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // Every appended line would otherwise stay on the undo stack for the whole run, and undo
    // would let the log lose lines the program wrote.
    setUndoRedoEnabled(false);
}

void OperatorLog::AppendLog(const QString& line)
{
    if (beforeShown_)
        beforeShown_(line);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!document()->lastBlock().text().isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    setTextCursor(cursor);
    ensureCursorVisible();
}

} // namespace olvenor
