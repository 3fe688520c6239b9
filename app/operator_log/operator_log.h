#pragma once

#include "app/operator_log/log_lines.h"

#include <QAbstractScrollArea>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QMenu;

namespace olvenor {

// The operator log: every line the program wrote since the start, in order, at the designed
// width (long lines wrap), without scroll bars. Lines are kept in a few bytes each and only the
// lines in view are laid out, so a log of millions of lines costs no more to add to or to paint
// than a short one.
//
// The lines are the record: the operator scrolls (wheel, keys), selects (mouse, Shift with the
// keys, Ctrl+A) and copies them (Ctrl+C, the context menu), but cannot change them. What the
// operator types becomes a note: typing starts it below the last line, Enter adds it to the log as
// a line of its own ("ЧЧ:ММ:СС Заметка: текст"), Esc drops it.
//
// Every new line scrolls into view, as the log always did: what the program adds now is what the
// operator must see. Between lines the operator may scroll up to read earlier ones; while the
// operator drags a mouse selection, the view waits for the button's release.
class OperatorLog : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit OperatorLog(QWidget* parent = nullptr);
    ~OperatorLog() override;

    // Puts the line after the last one and scrolls it into view (while the operator drags a
    // mouse selection, once the button is released). A caret standing at the end of the log
    // stays there. Cost does not grow with the log's length.
    void AppendLog(const QString& line);

    // Called with each line before it is shown (the journal keeps it first).
    void SetBeforeShown(std::function<void(const QString& line)> call)
    {
        beforeShown_ = std::move(call);
    }
    // Called with each note the operator enters, before it is appended.
    void SetBeforeNoteShown(std::function<void(const QString& line)> call)
    {
        beforeNoteShown_ = std::move(call);
    }

    const LogLines& Lines() const { return lines_; }

    // The caret and the other end of the selection (the same when nothing is selected).
    LogPosition Caret() const { return caret_; }
    LogPosition Anchor() const { return anchor_; }
    void Select(LogPosition anchor, LogPosition caret);
    QString SelectedText() const;
    void CopySelection() const;

    // The note being typed (empty when none is), without its caption.
    bool NoteOpen() const { return noteOpen_; }
    QString NoteText() const { return note_; }
    // What follows the log's last line while a note is open, as screen readers read it: '\n' (if
    // the log holds a line) and the note as shown, caption and all; empty without a note. The
    // note's caret stands NoteCaretFromEnd() characters before the end of it.
    QString NoteTail() const;
    int NoteCaretFromEnd() const { return int(note_.size()) - noteCaret_; }
    // Opens an empty note at the end (the context menu's "Добавить заметку").
    void StartNote();
    // Enters the open note as Enter does (the window is closing); a blank one adds nothing.
    void CommitOpenNote();

    // Where a line is drawn in the viewport; empty when none of it is in view.
    QRect LineRect(std::size_t line) const;
    // Where the character at the column of a line (the log's size: of the open note, caption
    // and all) is drawn in the viewport, on its wrapped row; empty when that row is not in view.
    QRect CharacterRect(std::size_t line, int column) const;
    // The position under a viewport point.
    LogPosition PositionAt(QPoint point) const;
    // Scrolls so that the position is in view.
    void ShowPosition(LogPosition position);
    bool FollowsEnd() const { return follows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A row of the view: one wrapped row of an item, the items being the log's lines and then
    // the open note.
    struct Row {
        std::size_t item = 0;
        int row = 0;
        auto operator<=>(const Row&) const = default;
    };

    std::size_t ItemCount() const { return lines_.Size() + (noteOpen_ ? 1 : 0); }
    const QTextLayout& LayoutOf(std::size_t item) const;
    int RowsOf(std::size_t item) const;
    qreal RowHeight(Row row) const;
    // Where the top row starts in the viewport.
    qreal TopY() const;
    // Where the item's layout starts in the viewport (its rows above the top one lie above the
    // viewport); none when the item starts below it or ends above it.
    std::optional<qreal> OriginY(std::size_t item) const;
    // The top row that shows the given row as the last one fully in view.
    Row TopShowingAtBottom(Row bottom) const;
    Row EndTop() const;
    // Moves the top by rows (up when negative), within the log.
    void ScrollRows(int rows);
    void SetTop(Row top);
    int TextWidth() const;
    // The line reports a failure (failure_line.h): drawn apart from the others.
    bool Failure(std::size_t line) const;
    void DropLayouts() const;
    void LayOutNote() const;

    void MoveCaret(LogPosition to, bool keepAnchor);
    bool EditNote(QKeyEvent* event);
    void InsertIntoNote(const QString& text);
    void CommitNote();
    void DropNote();
    // The mouse selection is made: the view catches up with lines added meanwhile.
    void EndMouseSelection();
    QMenu* MakeContextMenu();

    void TellCaretMoved() const;
    // Tells screen readers that the open note changed from what NoteTail() was before.
    void TellNoteChanged(const QString& tailBefore) const;

    LogLines lines_;
    std::function<void(const QString& line)> beforeShown_;
    std::function<void(const QString& line)> beforeNoteShown_;

    // Layouts at the current width, by text number: the log repeats few texts, so the lines in
    // view are laid out once, not at every paint.
    mutable std::unordered_map<LineStore::TextId, std::unique_ptr<QTextLayout>> layouts_;
    mutable int layoutWidth_ = -1;
    mutable std::unordered_map<LineStore::TextId, bool> failures_; // by text number
    mutable QTextLayout noteLayout_;

    Row top_;
    bool follows_ = true;
    LogPosition caret_;
    LogPosition anchor_;
    bool selecting_ = false;
    bool endAfterSelecting_ = false;
    int wheelRemainder_ = 0;

    bool noteOpen_ = false;
    QString note_;
    int noteCaret_ = 0;
};

} // namespace olvenor
