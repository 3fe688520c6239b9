/*
 * Presents the operator log to screen readers as one text, through Qt's accessibility framework.
 * InstallOperatorLogAccessible registers a factory; Qt calls it when an interface is wanted for an
 * object, and it answers only for the log widget. The interface keeps no text, caret or selection
 * of its own: each query reads the widget afresh, and selection or scroll requests are passed on
 * to it. Queries around an offset go through Piece, which finds its line with LineAt. Offsets are
 * summed in 64 bits and narrowed only where Qt's interface takes an int.
 */
#include "app/operator_log/operator_log_accessible.h"

#include "app/operator_log/operator_log.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace olvenor {

namespace {

// Qt's text interface speaks in int, while the log counts in qint64. The limit is applied before
// the cast, so 3000000000 becomes 2147483647 instead of wrapping to a negative offset.
int Clamped(qint64 offset)
{
    return int(std::min<qint64>(offset, std::numeric_limits<int>::max()));
}

// Offsets are the log's character offsets, an open note read as a line after the last one; the
// text is read a line or a range at a time, never the whole log unless asked for.
class OperatorLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit OperatorLogAccessible(OperatorLog* log)
        : QAccessibleWidget(log, QAccessible::EditableText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The class has two bases, so the void pointer must hold the address of the text interface
        // part; a bare this would point at the wrong one.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The role given in the constructor is EditableText, so this flag is what tells a reader
        // that the text cannot be changed.
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // The value is the text interface's business: a log of a million lines is not one string.
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return {};
        return QAccessibleWidget::text(type);
    }

    // The anchor lies after the caret when the selection was made backwards, so the two are
    // ordered before they are reported. With no selection, or an index other than 0, both offsets
    // stay 0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || Log().Anchor() == Log().Caret())
            return;
        const qint64 anchor = Lines().OffsetOf(Log().Anchor());
        const qint64 caret = Lines().OffsetOf(Log().Caret());
        *startOffset = Clamped(std::min(anchor, caret));
        *endOffset = Clamped(std::max(anchor, caret));
    }
    int selectionCount() const override { return Log().Anchor() == Log().Caret() ? 0 : 1; }
    // The log has a single selection, so adding one replaces it.
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        // Collapsing the anchor onto the caret clears the selection and leaves the caret where it
        // was.
        if (selectionIndex == 0)
            Log().Select(Log().Caret(), Log().Caret());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Log().Select(Lines().PositionAt(startOffset), Lines().PositionAt(endOffset));
    }

    int cursorPosition() const override
    {
        // An open note has a caret of its own, counted from the end of the text: with 10
        // characters in the log, a tail of 8 and the caret 2 from the end, the position is 18 - 2
        // = 16.
        if (Log().NoteOpen())
            return Clamped(Count() - Log().NoteCaretFromEnd());
        return Clamped(Lines().OffsetOf(Log().Caret()));
    }
    void setCursorPosition(int position) override
    {
        const LogPosition at = Lines().PositionAt(position);
        Log().Select(at, at);
    }

    QString text(int startOffset, int endOffset) const override
    {
        const qint64 logEnd = Lines().CharacterCount();
        const qint64 start = std::clamp<qint64>(startOffset, 0, Count());
        // Using start as the lower bound turns a reversed range into an empty one.
        const qint64 end = std::clamp<qint64>(endOffset, start, Count());
        QString text;
        if (start < logEnd)
            text = Lines().Between(Lines().PositionAt(start),
                                   Lines().PositionAt(std::min(end, logEnd)));
        // The range may straddle the log's end. With 10 characters in the log, the range 8 to 13
        // takes 8 to 10 from the lines and the first 3 characters of the tail. The tail brings its
        // own '\n', so none is added here.
        if (end > logEnd) {
            const qint64 from = std::max(start, logEnd);
            text += Log().NoteTail().mid(qsizetype(from - logEnd), qsizetype(end - from));
        }
        return text;
    }
    int characterCount() const override { return Clamped(Count()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override
    {
        return Piece(offset, boundary, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override
    {
        // The piece that ends where the one at the offset starts.
        int start = 0;
        int end = 0;
        Piece(offset, boundary, &start, &end);
        // Nothing is at the text's end: the piece before it is the one that ends there.
        if (start < 0 && offset == characterCount() && offset > 0)
            return Piece(offset - 1, boundary, startOffset, endOffset);
        // A start of 0 means the first piece, and -1 means Piece found nothing; neither has a
        // piece before it.
        if (start <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // The character before a line's start is the '\n' of the line above, which LineAt counts
        // to that line. In "ab\ncd", the line at offset 4 starts at 3, so offset 2 is asked for
        // and gives "ab".
        return Piece(start - 1, boundary, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override
    {
        int start = 0;
        int end = 0;
        Piece(offset, boundary, &start, &end);
        if (end >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return Piece(std::max(end, offset + 1), boundary, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        // For the note, the item is the log's size and the column counts the caption too, which is
        // how CharacterRect numbers them.
        const Line line = LineAt(offset);
        const QRect local = Log().CharacterRect(line.item, int(offset - line.start));
        if (local.isEmpty())
            return {};
        return QRect(Log().viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = Log().viewport()->mapFromGlobal(point);
        if (!Log().viewport()->rect().contains(local))
            return -1;
        return Clamped(Lines().OffsetOf(Log().PositionAt(local)));
    }
    void scrollToSubstring(int startIndex, int) override
    {
        Log().ShowPosition(Lines().PositionAt(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // One line of the text: a line of the log, or the open note after them.
    struct Line {
        QString text;
        qint64 start = 0;
        std::size_t item = 0; // the log's line, or the log's size for the note
        bool last = false;
    };

    // The cast holds because the constructor takes only an OperatorLog.
    OperatorLog& Log() const { return *static_cast<OperatorLog*>(widget()); }
    const LogLines& Lines() const { return Log().Lines(); }
    qint64 Count() const { return Lines().CharacterCount() + Log().NoteTail().size(); }

    // Finds the line that holds an offset. With the log "ab" and an open note, the note starts at
    // 3: offset 2 is the '\n' and still belongs to "ab". In an empty log the tail has no leading
    // '\n', so the note starts at 0.
    Line LineAt(qint64 offset) const
    {
        const QString tail = Log().NoteTail();
        const qint64 noteStart = Lines().CharacterCount() + (Lines().Size() == 0 ? 0 : 1);
        if (!tail.isEmpty() && offset >= noteStart)
            return {tail.mid(Lines().Size() == 0 ? 0 : 1), noteStart, Lines().Size(), true};
        if (Lines().Size() == 0)
            return {};
        const LogPosition at = Lines().PositionAt(offset);
        // While a note is open, the log's final line is not the last one, so Piece still reports
        // the '\n' after it.
        return {Lines().Line(at.line), Lines().OffsetOf({at.line, 0}), at.line,
                tail.isEmpty() && at.line + 1 == Lines().Size()};
    }

    // The character, word, or line (a sentence or paragraph is a line too) at an offset.
    QString Piece(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                  int* endOffset) const
    {
        *startOffset = *endOffset = -1;
        // The offset just past the last character is accepted, because a caret can stand there.
        if (Count() == 0 || offset < 0 || offset > characterCount())
            return {};
        if (boundary == QAccessible::NoBoundary) {
            *startOffset = 0;
            *endOffset = characterCount();
            return text(0, characterCount());
        }
        const Line whole = LineAt(offset);
        const QString& line = whole.text;
        const int lineStart = Clamped(whole.start);
        const int column = int(offset - whole.start);
        int start = 0;
        int end = int(line.size());
        if (boundary == QAccessible::CharBoundary || boundary == QAccessible::WordBoundary) {
            const auto type = boundary == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
                                                                    : QTextBoundaryFinder::Word;
            if (column >= line.size()) {
                // The line's end: the '\n' after it, or nothing at the text's end.
                if (whole.last)
                    return {};
                *startOffset = lineStart + int(line.size());
                *endOffset = *startOffset + 1;
                return QStringLiteral("\n");
            }
            // In "ab cd", column 1 is inside a word, so the piece runs from 0 to 2; column 2 is
            // itself a boundary and gives the space, 2 to 3.
            QTextBoundaryFinder finder(type, line);
            finder.setPosition(column);
            start = finder.isAtBoundary() ? column : int(finder.toPreviousBoundary());
            // Looking backwards may have moved the finder, so it is put back before the search for
            // the end.
            finder.setPosition(column);
            const qsizetype next = finder.toNextBoundary();
            end = next < 0 ? int(line.size()) : int(next);
        }
        *startOffset = lineStart + start;
        *endOffset = lineStart + end;
        return line.mid(start, end - start);
    }
};

// Qt tries the factories with the object's class name and then those of its base classes; a null
// result lets it go on looking. The interface made here is handed over to Qt, which deletes it.
QAccessibleInterface* MakeAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(OperatorLog::staticMetaObject.className()) &&
        object->isWidgetType())
        return new OperatorLogAccessible(static_cast<OperatorLog*>(object));
    return nullptr;
}

} // namespace

void InstallOperatorLogAccessible()
{
    // The initialiser of a static local runs once, so repeated calls register nothing more. Call
    // this before a log is first queried, since Qt keeps the interface it has already made for an
    // object.
    static const bool installed = [] {
        QAccessible::installFactory(&MakeAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace olvenor
