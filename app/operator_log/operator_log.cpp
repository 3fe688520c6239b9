/*
 * Shows the log as items that wrap into rows: the stored lines, then the note being typed, if one
 * is open. The view hangs on top_, the first row shown, and on follows_, which tells whether the
 * end stays in sight; painting and hit tests walk down from top_ over cached layouts. New lines
 * enter through AppendLog, while keys, pastes and input methods edit the note until CommitNote
 * sends it down the same path. The selection lies between anchor_ and caret_, both positions in
 * stored lines, and changes are also reported to accessibility clients.
 */
#include "app/operator_log/operator_log.h"

#include "app/operator_log/failure_line.h"
#include "app/operator_log/operator_log_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace olvenor {

namespace {

// The space left of and above the text, as a plain text editor leaves it: at the side always,
// above only the first line; scrolled, the top row starts at the top.
constexpr int kMargin = 4;
// Layouts of texts kept before the store of them starts afresh; the log's own texts are a
// handful, notes add one each.
constexpr std::size_t kKeptLayouts = 1024;

// Serves both the open note and the finished line. ReportsFailure recognises notes by this very
// text after the time, so the two must change together.
const QString kNoteCaption = QStringLiteral("Заметка: ");
// A line that reports a failure: its text, and the mark beside it.
const QColor kFailureText(170, 0, 0);
const QColor kFailureMark(210, 0, 0);

// Breaks a text into rows of the given width and stacks them from y = 0, so three rows of 15
// pixels lie at 0, 15 and 30. The other methods rely on these positions being relative to the
// item's own top.
void LayOut(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// A pasted or typed text as one line: line breaks, tabs and other control characters become
// spaces, so a note is always one line of the log and of the journal.
QString OneLine(QString text)
{
    // Characters are replaced one for one, so the length stays the same: a tab becomes one space,
    // a CR LF pair two.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

// Accessibility events carry int offsets while the log counts in 64 bits; larger offsets stop at
// the greatest int.
int Clamped(qint64 offset)
{
    return int(std::min<qint64>(offset, std::numeric_limits<int>::max()));
}

} // namespace

OperatorLog::OperatorLog(QWidget* parent) : QAbstractScrollArea(parent)
{
    InstallOperatorLogAccessible();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt would not deliver input method events, and composed text could not
    // reach the note.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
}

OperatorLog::~OperatorLog() = default;

void OperatorLog::AppendLog(const QString& line)
{
    // Called before anything is changed, so if it throws, the log stays as it was.
    if (beforeShown_)
        beforeShown_(line);
    // Has to be asked before the line is added, because End() moves with it. A caret resting at
    // the end goes along; a selection or a caret elsewhere keeps its position, which stays valid
    // since lines are only added behind it.
    const bool caretAtEnd = caret_ == anchor_ && caret_ == lines_.End();
    const bool first = lines_.Size() == 0;
    // Where the new text begins in the joined log. After "abc" the count is 3, so adding "de" is
    // reported as a line break and "de" inserted at offset 3.
    const qint64 insertedAt = lines_.CharacterCount();
    lines_.Append(line);
    if (caretAtEnd)
        caret_ = anchor_ = lines_.End();
    if (selecting_) {
        // The rows stay under the pointer while the operator drags a selection over them; the
        // view goes to the new line once the button is released.
        endAfterSelecting_ = true;
        // The view has not moved, but the end may have: the flag holds only if the new line still
        // fits below the present top.
        follows_ = top_ == EndTop();
    } else {
        follows_ = true;
        top_ = EndTop();
    }
    viewport()->update();
    if (QAccessible::isActive()) {
        // An open note after an empty log gets the '\n' before it now.
        QAccessibleTextInsertEvent inserted(this, Clamped(insertedAt),
                                            first ? (noteOpen_ ? line + QLatin1Char('\n') : line)
                                                  : QLatin1Char('\n') + line);
        QAccessible::updateAccessibility(&inserted);
        if (caretAtEnd)
            TellCaretMoved();
    }
}

// The anchor is pulled into the log and set first; MoveCaret is then told to keep it, and does the
// scrolling, repainting and reporting.
void OperatorLog::Select(LogPosition anchor, LogPosition caret)
{
    anchor_ = lines_.PositionAt(lines_.OffsetOf(anchor));
    MoveCaret(caret, true);
}

QString OperatorLog::SelectedText() const
{
    return lines_.Between(anchor_, caret_);
}

void OperatorLog::CopySelection() const
{
    // With nothing selected the clipboard keeps what it holds.
    if (anchor_ != caret_)
        QGuiApplication::clipboard()->setText(SelectedText());
}

// Opens an empty note, or leaves one already open with its text and caret untouched; either way
// the view goes to the end, where the note stands.
void OperatorLog::StartNote()
{
    if (!noteOpen_) {
        noteOpen_ = true;
        note_.clear();
        noteCaret_ = 0;
        LayOutNote();
        TellNoteChanged({});
    }
    SetTop(EndTop());
}

// The open note as accessibility clients see it behind the stored lines, with the line break that
// separates it. An empty log has no line to separate, so the break is left out.
QString OperatorLog::NoteTail() const
{
    if (!noteOpen_)
        return {};
    return (lines_.Size() == 0 ? QString() : QStringLiteral("\n")) + kNoteCaption + note_;
}

int OperatorLog::TextWidth() const
{
    // At least 1, so a very narrow viewport still gives a usable width. A viewport 193 pixels wide
    // leaves 193 - 8 = 185 for the text.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

// Needed after a change of width, font or palette. The note's layout lies outside the map, so it
// is rebuilt here separately.
void OperatorLog::DropLayouts() const
{
    layouts_.clear();
    layoutWidth_ = TextWidth();
    LayOutNote();
}

// Must follow each change of the note's text: caret steps, row counts and painting read the text
// held by this layout, not note_.
void OperatorLog::LayOutNote() const
{
    noteLayout_.setText(kNoteCaption + note_);
    noteLayout_.setFont(font());
    QTextCharFormat caption;
    caption.setForeground(palette().brush(QPalette::PlaceholderText));
    noteLayout_.setFormats({{0, int(kNoteCaption.size()), caption}});
    LayOut(noteLayout_, TextWidth());
}

// Gives the layout of an item, the note's for any index behind the stored lines. Layouts are kept
// by text id, so equal lines share one. The reference must not be held across another call, which
// may empty the map when the width has changed or the map is full.
const QTextLayout& OperatorLog::LayoutOf(std::size_t item) const
{
    if (layoutWidth_ != TextWidth())
        DropLayouts();
    if (item >= lines_.Size())
        return noteLayout_;
    const LineStore::TextId text = lines_.TextOf(item);
    auto found = layouts_.find(text);
    if (found == layouts_.end()) {
        if (layouts_.size() >= kKeptLayouts)
            layouts_.clear();
        auto layout = std::make_unique<QTextLayout>(lines_.Text(text), font());
        LayOut(*layout, layoutWidth_);
        found = layouts_.emplace(text, std::move(layout)).first;
    }
    return *found->second;
}

int OperatorLog::RowsOf(std::size_t item) const
{
    // At least 1, so that callers can subtract 1 to get the last row.
    return std::max(1, LayoutOf(item).lineCount());
}

qreal OperatorLog::RowHeight(Row row) const
{
    const QTextLayout& layout = LayoutOf(row.item);
    if (row.row >= layout.lineCount())
        return fontMetrics().height();
    return layout.lineAt(row.row).height();
}

qreal OperatorLog::TopY() const
{
    // The margin belongs to the first row of the log; any other top row starts at the edge.
    return top_ == Row{} ? kMargin : 0;
}

OperatorLog::Row OperatorLog::TopShowingAtBottom(Row bottom) const
{
    // Room left above the bottom row. With a viewport of 100 pixels and rows of 15 there are 85
    // left, so five more rows fit and the sixth does not. A bottom row taller than the viewport
    // leaves negative room and becomes the top itself.
    qreal room = viewport()->height() - RowHeight(bottom);
    Row top = bottom;
    for (;;) {
        Row above;
        if (top.row > 0)
            above = {top.item, top.row - 1};
        else if (top.item > 0)
            above = {top.item - 1, RowsOf(top.item - 1) - 1};
        else
            break;
        // The margin above the very first row takes room as well, matching TopY.
        const qreal height = RowHeight(above) + (above == Row{} ? kMargin : 0);
        if (height > room)
            break;
        room -= height;
        top = above;
    }
    return top;
}

// The top row that puts the last row, the note's if one is open, at the bottom of the view.
OperatorLog::Row OperatorLog::EndTop() const
{
    if (ItemCount() == 0)
        return {};
    const std::size_t last = ItemCount() - 1;
    return TopShowingAtBottom({last, RowsOf(last) - 1});
}

// Scroll changes go through here. The row is cut to what the item has now, which may be fewer
// after a new layout, and the top cannot pass the end. Reaching the end turns following back on;
// stopping short of it turns it off.
void OperatorLog::SetTop(Row top)
{
    const Row end = EndTop();
    if (top.item < ItemCount())
        top.row = std::min(top.row, RowsOf(top.item) - 1);
    top_ = std::min(top, end);
    follows_ = top_ == end;
    viewport()->update();
}

// Negative counts go up, positive ones down, by wrapped rows and across item borders. Both loops
// stop at the ends of the log, so an overlarge count does no harm.
void OperatorLog::ScrollRows(int rows)
{
    const Row end = EndTop();
    Row top = std::min(top_, end);
    for (; rows < 0 && top != Row{}; ++rows) {
        if (top.row > 0)
            --top.row;
        else
            top = {top.item - 1, RowsOf(top.item - 1) - 1};
    }
    for (; rows > 0 && top < end; --rows) {
        if (top.row + 1 < RowsOf(top.item))
            ++top.row;
        else
            top = {top.item + 1, 0};
    }
    SetTop(top);
}

// Finds where an item's first row would lie in the viewport, or nothing if the item is above the
// top or below the visible part.
std::optional<qreal> OperatorLog::OriginY(std::size_t item) const
{
    qreal y = TopY();
    for (std::size_t at = top_.item; at < ItemCount() && y < viewport()->height(); ++at) {
        const QTextLayout& layout = LayoutOf(at);
        const int firstRow = at == top_.item ? std::min(top_.row, layout.lineCount() - 1) : 0;
        // If the view starts inside an item, the origin lies above the edge: with row 2 on top and
        // rows of 15 pixels it is 0 - 30 = -30.
        const qreal origin = y - layout.lineAt(firstRow).y();
        if (at == item)
            return origin;
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        y = origin + last.y() + last.height();
    }
    return std::nullopt;
}

QRect OperatorLog::LineRect(std::size_t line) const
{
    const std::optional<qreal> origin = OriginY(line);
    if (!origin)
        return {};
    const QTextLayout& layout = LayoutOf(line);
    // For the item at the top the rectangle begins with the first row shown, not with the rows
    // scrolled away above it.
    const int firstRow = line == top_.item ? std::min(top_.row, layout.lineCount() - 1) : 0;
    const qreal top = *origin + layout.lineAt(firstRow).y();
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    const qreal bottom = *origin + last.y() + last.height();
    return QRectF(kMargin, top, TextWidth(), bottom - top).toAlignedRect() & viewport()->rect();
}

QRect OperatorLog::CharacterRect(std::size_t line, int column) const
{
    const std::optional<qreal> origin = column < 0 ? std::nullopt : OriginY(line);
    if (!origin)
        return {};
    const QTextLayout& layout = LayoutOf(line);
    const QTextLine row = layout.lineForTextPosition(column);
    // A row above the top one is scrolled out of sight, even though its item is partly visible.
    if (!row.isValid() || (line == top_.item && row.lineNumber() < top_.row))
        return {};
    const qreal x = row.cursorToX(column);
    // Past the last character: the caret's place.
    const qreal next =
        column < layout.text().size() ? row.cursorToX(layout.nextCursorPosition(column)) : x + 1;
    // In right-to-left text the next caret position lies to the left, hence the smaller x and the
    // absolute width, which is at least one pixel.
    const QRect rect = QRectF(kMargin + std::min(x, next), *origin + row.y(),
                              std::max<qreal>(1, std::abs(next - x)), row.height())
                           .toAlignedRect();
    return rect.intersects(viewport()->rect()) ? rect : QRect();
}

// Turns a viewport point into a position in the stored lines, not in the open note. A point above
// the first visible row falls into that row, one below the last line into its last row.
LogPosition OperatorLog::PositionAt(QPoint point) const
{
    qreal y = TopY();
    for (std::size_t item = top_.item; item < lines_.Size(); ++item) {
        const QTextLayout& layout = LayoutOf(item);
        const int firstRow = item == top_.item ? std::min(top_.row, layout.lineCount() - 1) : 0;
        const qreal originY = y - layout.lineAt(firstRow).y();
        for (int row = firstRow; row < layout.lineCount(); ++row) {
            const QTextLine line = layout.lineAt(row);
            const bool lastRow = item + 1 == lines_.Size() && row + 1 == layout.lineCount();
            if (point.y() < originY + line.y() + line.height() || lastRow)
                return {item, line.xToCursor(point.x() - kMargin)};
        }
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        y = originY + last.y() + last.height();
    }
    // Reached when the log is empty or when the view starts in the note.
    return lines_.End();
}

// Scrolls no further than needed: a row above the view becomes the top row, one below it the
// bottom row, and a visible one changes nothing.
void OperatorLog::ShowPosition(LogPosition position)
{
    if (lines_.Size() == 0)
        return;
    position = lines_.PositionAt(lines_.OffsetOf(position));
    const QTextLine line = LayoutOf(position.line).lineForTextPosition(position.column);
    const Row target{position.line, line.isValid() ? line.lineNumber() : 0};
    if (target < top_)
        SetTop(target);
    else if (const Row needed = TopShowingAtBottom(target); top_ < needed)
        SetTop(needed);
}

// The wording is tested once for each distinct text and the answer kept by text id, so repainting
// does not search the lines again.
bool OperatorLog::Failure(std::size_t line) const
{
    const LineStore::TextId text = lines_.TextOf(line);
    const auto known = failures_.find(text);
    if (known != failures_.end())
        return known->second;
    return failures_.emplace(text, ReportsFailure(lines_.Text(text))).first->second;
}

void OperatorLog::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = viewport()->height();
    // The caret may stand before the anchor, so the two are put in order for painting.
    const LogPosition from = std::min(anchor_, caret_);
    const LogPosition to = std::max(anchor_, caret_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const bool showCaret = hasFocus();

    qreal y = TopY();
    for (std::size_t item = top_.item; item < ItemCount() && y < height; ++item) {
        const QTextLayout& layout = LayoutOf(item);
        const int firstRow = item == top_.item ? std::min(top_.row, layout.lineCount() - 1) : 0;
        const QPointF origin(kMargin, y - layout.lineAt(firstRow).y());
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        const qreal bottom = origin.y() + last.y() + last.height();
        // Items wholly above the area to be repainted are measured but not drawn.
        if (bottom > event->rect().top()) {
            const bool failure = item < lines_.Size() && Failure(item);
            if (failure) {
                // Told apart by colour and by a mark in the margin beside its rows.
                painter.setPen(kFailureText);
                // When the item's first rows are scrolled away its origin lies above y, so the
                // mark starts at y.
                painter.fillRect(QRectF(0, std::max(y, origin.y()), kMargin - 1,
                                        bottom - std::max(y, origin.y())),
                                 kFailureMark);
            }
            QList<QTextLayout::FormatRange> selections;
            if (item < lines_.Size() && from != to && from.line <= item && item <= to.line) {
                // A selection over several lines takes the first from its column on, the last up
                // to its column, and those between whole.
                const int start = item == from.line ? from.column : 0;
                const int end = item == to.line ? to.column : int(layout.text().size());
                selections.append({start, end - start, selected});
            }
            // Rows above the top one stay out of the margin.
            if (firstRow > 0) {
                painter.save();
                painter.setClipRect(QRectF(0, y, viewport()->width(), height - y));
            }
            layout.draw(&painter, origin, selections,
                        QRectF(0, y, viewport()->width(), height - y));
            int caretColumn = -1;
            // One caret is drawn at most: in the note while it is open, otherwise in the line that
            // holds caret_. In the note's layout the caption comes first, so its length is added.
            if (item >= lines_.Size())
                caretColumn = int(kNoteCaption.size()) + noteCaret_;
            else if (!noteOpen_ && item == caret_.line)
                caretColumn = caret_.column;
            if (showCaret && caretColumn >= 0 &&
                layout.lineForTextPosition(caretColumn).lineNumber() >= firstRow)
                layout.drawCursor(&painter, origin, caretColumn);
            if (firstRow > 0)
                painter.restore();
            if (failure)
                painter.setPen(palette().color(QPalette::Text));
        }
        y = bottom;
    }
}

void OperatorLog::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (layoutWidth_ != TextWidth())
        DropLayouts();
    // A log that followed its end keeps doing so at the new size; otherwise the same top is kept,
    // as far as it still exists.
    SetTop(follows_ ? EndTop() : top_);
}

void OperatorLog::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        // The layouts hold the old font, and the note's caption the old placeholder colour.
        DropLayouts();
        SetTop(follows_ ? EndTop() : top_);
    }
}

// Every caret move ends here: the target is pulled into the log, and without keepAnchor the
// selection collapses onto it.
void OperatorLog::MoveCaret(LogPosition to, bool keepAnchor)
{
    caret_ = lines_.PositionAt(lines_.OffsetOf(to));
    if (!keepAnchor)
        anchor_ = caret_;
    ShowPosition(caret_);
    viewport()->update();
    TellCaretMoved();
}

void OperatorLog::TellCaretMoved() const
{
    if (!QAccessible::isActive())
        return;
    // The accessibility events take a non-const object; the log itself is not changed.
    auto* self = const_cast<OperatorLog*>(this);
    const qint64 anchor = lines_.OffsetOf(anchor_);
    const qint64 caret = lines_.OffsetOf(caret_);
    QAccessibleTextSelectionEvent selection(self, Clamped(std::min(anchor, caret)),
                                            Clamped(std::max(anchor, caret)));
    // With a note open, the caret is in the note.
    selection.setCursorPosition(Clamped(
        noteOpen_ ? lines_.CharacterCount() + NoteTail().size() - NoteCaretFromEnd() : caret));
    QAccessible::updateAccessibility(&selection);
}

// The caller passes the tail from before its edit. If only the note's caret moved, the tail is
// equal and just the caret is reported.
void OperatorLog::TellNoteChanged(const QString& tailBefore) const
{
    if (!QAccessible::isActive())
        return;
    if (const QString tail = NoteTail(); tail != tailBefore) {
        QAccessibleTextUpdateEvent changed(const_cast<OperatorLog*>(this),
                                           Clamped(lines_.CharacterCount()), tailBefore, tail);
        QAccessible::updateAccessibility(&changed);
    }
    TellCaretMoved();
}

void OperatorLog::InsertIntoNote(const QString& text)
{
    // Comes before the tail is taken, because opening the note reports its own change.
    StartNote();
    const QString before = NoteTail();
    const QString line = OneLine(text);
    note_.insert(noteCaret_, line);
    noteCaret_ += int(line.size());
    // The layout comes before the scroll: the text may have wrapped into another row, and EndTop
    // counts rows.
    LayOutNote();
    SetTop(EndTop());
    TellNoteChanged(before);
}

void OperatorLog::CommitNote()
{
    // The note is closed and reported as gone before the line is added, so accessibility clients
    // do not see its text twice.
    const QString before = NoteTail();
    const QString text = note_.trimmed();
    noteOpen_ = false;
    note_.clear();
    noteCaret_ = 0;
    TellNoteChanged(before);
    // A note of blanks alone leaves no line. Its rows are gone all the same, so the top is checked
    // against the new end.
    if (text.isEmpty()) {
        SetTop(follows_ ? EndTop() : top_);
        return;
    }
    // The operator sees the note land, also after scrolling up while typing it.
    follows_ = true;
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + kNoteCaption + text;
    // Notes have a callback of their own, which runs first; AppendLog then passes the same line to
    // beforeShown_ as well.
    if (beforeNoteShown_)
        beforeNoteShown_(line);
    AppendLog(line);
}

void OperatorLog::CommitOpenNote()
{
    if (noteOpen_)
        CommitNote();
}

// Discards the text without adding a line; otherwise it undoes the same state as CommitNote.
void OperatorLog::DropNote()
{
    const QString before = NoteTail();
    noteOpen_ = false;
    note_.clear();
    noteCaret_ = 0;
    TellNoteChanged(before);
    SetTop(follows_ ? EndTop() : top_);
}

// Handles a key while a note is open and returns whether it was used up. Keys it leaves, such as
// characters and the page keys, go on to keyPressEvent.
bool OperatorLog::EditNote(QKeyEvent* event)
{
    const int caption = int(kNoteCaption.size());
    const QString before = NoteTail();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CommitNote();
        return true;
    case Qt::Key_Escape:
        DropNote();
        return true;
    case Qt::Key_Backspace:
        if (noteCaret_ > 0) {
            // The layout's text begins with the nine characters of the caption, so note column n
            // is layout position 9 + n. Stepping by cursor positions removes a whole character:
            // behind a surrogate pair at the start, 11 steps back to 9 and both units go.
            const int from = noteLayout_.previousCursorPosition(caption + noteCaret_) - caption;
            note_.remove(from, noteCaret_ - from);
            noteCaret_ = from;
        }
        break;
    case Qt::Key_Delete:
        if (noteCaret_ < note_.size()) {
            const int to = noteLayout_.nextCursorPosition(caption + noteCaret_) - caption;
            note_.remove(noteCaret_, to - noteCaret_);
        }
        break;
    case Qt::Key_Left:
        // A step back from the note's start would land in the caption; the caret stays at 0
        // instead.
        noteCaret_ =
            std::max(0, noteLayout_.previousCursorPosition(caption + noteCaret_) - caption);
        break;
    case Qt::Key_Right:
        noteCaret_ = noteLayout_.nextCursorPosition(caption + noteCaret_) - caption;
        break;
    case Qt::Key_Home:
        noteCaret_ = 0;
        break;
    case Qt::Key_End:
        noteCaret_ = int(note_.size());
        break;
    default:
        return false;
    }
    LayOutNote();
    SetTop(EndTop());
    TellNoteChanged(before);
    return true;
}

void OperatorLog::keyPressEvent(QKeyEvent* event)
{
    // The order of the tests below matters: copy, select all and paste work with or without a
    // note, the note's editing keys come next, then typed characters, and moving the caret comes
    // last.
    const Qt::KeyboardModifiers commandKeys =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString typed = event->text();
    if (event->matches(QKeySequence::Copy) ||
        (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
        CopySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        Select({}, lines_.End());
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        InsertIntoNote(QGuiApplication::clipboard()->text());
        return;
    }
    if (noteOpen_ && EditNote(event))
        return;
    // A character beyond the BMP comes as a surrogate pair: its code point says whether it prints.
    char32_t first = typed.isEmpty() ? 0 : typed.at(0).unicode();
    if (QChar::isHighSurrogate(first) && typed.size() > 1 && typed.at(1).isLowSurrogate())
        first = QChar::surrogateToUcs4(typed.at(0), typed.at(1));
    // Characters typed with Ctrl, Alt or Meta are taken as commands and do not start a note.
    if (QChar::isPrint(first) && !(event->modifiers() & commandKeys)) {
        InsertIntoNote(typed);
        return;
    }

    // One row less than fits, so a page keeps a row of context: 353 pixels with rows of 16 give 22
    // - 1 = 21. At least one row is moved.
    const int page = std::max(1, viewport()->height() / fontMetrics().height() - 1);
    if (noteOpen_) {
        // The caret is in the note: the keys below only scroll the log.
        if (event->key() == Qt::Key_PageUp)
            ScrollRows(-page);
        else if (event->key() == Qt::Key_PageDown)
            ScrollRows(page);
        else
            QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const auto lineLength = [this](std::size_t line) { return int(lines_.Line(line).size()); };
    const std::size_t lastLine = lines_.Size() == 0 ? 0 : lines_.Size() - 1;
    LogPosition to = caret_;
    bool extend = false;
    // Tests a pair of shortcuts and leaves in extend whether it was the selecting one. The chain
    // below stops at the first match, so extend belongs to the branch taken.
    const auto is = [&](QKeySequence::StandardKey move, QKeySequence::StandardKey select) {
        extend = event->matches(select);
        return extend || event->matches(move);
    };
    // With no lines there is nowhere to move, and the branches below would read a line that does
    // not exist.
    if (lines_.Size() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (is(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar)) {
        if (to.column > 0)
            to.column = LayoutOf(to.line).previousCursorPosition(to.column);
        else if (to.line > 0)
            to = {to.line - 1, lineLength(to.line - 1)};
    } else if (is(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar)) {
        if (to.column < lineLength(to.line))
            to.column = LayoutOf(to.line).nextCursorPosition(to.column);
        else if (to.line < lastLine)
            to = {to.line + 1, 0};
    } else if (is(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine)) {
        // Up and down go by log lines, not by wrapped rows; in a shorter line the column stops at
        // its end.
        if (to.line > 0)
            to = {to.line - 1, std::min(to.column, lineLength(to.line - 1))};
    } else if (is(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine)) {
        if (to.line < lastLine)
            to = {to.line + 1, std::min(to.column, lineLength(to.line + 1))};
    } else if (is(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage)) {
        to.line -= std::min<std::size_t>(to.line, std::size_t(page));
        to.column = std::min(to.column, lineLength(to.line));
    } else if (is(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage)) {
        to.line = std::min(lastLine, to.line + std::size_t(page));
        to.column = std::min(to.column, lineLength(to.line));
    } else if (is(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine)) {
        to.column = 0;
    } else if (is(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine)) {
        to.column = lineLength(to.line);
    } else if (is(QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument)) {
        to = {};
    } else if (is(QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument)) {
        to = lines_.End();
    } else {
        // Other keys go to the base class, so they are not swallowed here.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    MoveCaret(to, extend);
}

void OperatorLog::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text enters the note; a composition still in progress is not shown.
    if (!event->commitString().isEmpty())
        InsertIntoNote(event->commitString());
    event->accept();
}

QVariant OperatorLog::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    // Tells the input method which line is being edited, so it can place its own window beside it.
    case Qt::ImCursorRectangle:
        if (noteOpen_)
            return LineRect(lines_.Size());
        return LineRect(caret_.line);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void OperatorLog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // From here until the button is released, AppendLog leaves the view where it is.
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void OperatorLog::mouseMoveEvent(QMouseEvent* event)
{
    // Moves without a drag begun by mousePressEvent are ignored.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or the bottom scrolls the log, a row at a time.
    if (point.y() < 0)
        ScrollRows(-1);
    else if (point.y() >= viewport()->height())
        ScrollRows(1);
    // Asked after the scroll, so the selection reaches into the row just brought into view.
    MoveCaret(PositionAt(point), true);
}

void OperatorLog::EndMouseSelection()
{
    selecting_ = false;
    // Catches up with lines that came in during the drag; the flag is read and cleared in one
    // step, so a drag without new lines leaves the view alone.
    if (std::exchange(endAfterSelecting_, false))
        SetTop(EndTop());
}

void OperatorLog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    EndMouseSelection();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // On platforms with a separate mouse selection, such as X11, the marked text is offered there;
    // the ordinary clipboard is untouched.
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void OperatorLog::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || lines_.Size() == 0)
        return;
    // The word under the pointer.
    const LogPosition at = PositionAt(event->position().toPoint());
    const QString& text = lines_.Line(at.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.column);
    // At the first letter of a word the column itself is the start; stepping back would select
    // what precedes the word. In "нет ответа" a click at column 5 gives start 4 and end 10.
    const int start =
        words.isAtBoundary() && words.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem)
            ? at.column
            : int(words.toPreviousBoundary());
    // The search for the start may have moved the finder, so it is put back before looking for the
    // end.
    words.setPosition(at.column);
    const qsizetype end = words.toNextBoundary();
    Select({at.line, std::max(0, start)}, {at.line, end < 0 ? int(text.size()) : int(end)});
}

void OperatorLog::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y() + wheelRemainder_;
    // Fine wheels and touchpads send parts of a step, which are saved up here. With 120 units to a
    // step, three events of 50 scroll on the third, when 150 makes one step and 30 remain.
    wheelRemainder_ = delta % QWheelEvent::DefaultDeltasPerStep;
    ScrollRows(-delta / QWheelEvent::DefaultDeltasPerStep * QApplication::wheelScrollLines());
    event->accept();
}

QMenu* OperatorLog::MakeContextMenu()
{
    auto* menu = new QMenu(this);
    // The menu deletes itself when closed, so each request makes a new one and the caller must not
    // keep the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy =
        menu->addAction(QStringLiteral("Копировать"), this, &OperatorLog::CopySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(anchor_ != caret_);
    copy->setObjectName(QStringLiteral("CopyAction"));
    QAction* all =
        menu->addAction(QStringLiteral("Выделить всё"), this, [this] { Select({}, lines_.End()); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(lines_.Size() > 0);
    all->setObjectName(QStringLiteral("SelectAllAction"));
    menu->addSeparator();
    QAction* note = menu->addAction(QStringLiteral("Добавить заметку"), this, [this] {
        // The log needs the focus first, or the keys for the note would go elsewhere.
        setFocus(Qt::OtherFocusReason);
        StartNote();
    });
    note->setObjectName(QStringLiteral("NoteAction"));
    return menu;
}

void OperatorLog::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once, so the program goes on working while the menu is open.
    MakeContextMenu()->popup(event->globalPos());
}

void OperatorLog::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only with the focus, so gaining it needs a repaint.
    viewport()->update();
}

void OperatorLog::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // A box that takes the focus mid-drag may also take the button's release.
    if (selecting_)
        EndMouseSelection();
    viewport()->update();
}

} // namespace olvenor
