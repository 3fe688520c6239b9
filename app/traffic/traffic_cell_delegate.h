#pragma once

#include <QCache>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace olvenor {

// Paints a cell of the traffic table as the style does (selection, text colour, margins,
// alignment, eliding, focus frame) but lays its text out once: the style's item painting lays the
// same text out three times, to size it, to place it and to draw it, which was most of what each
// new row cost while polling. Most cells repeat a text already drawn (the direction, the check,
// a request's bytes and meaning): their layouts are kept and drawn again as they are.
class TrafficCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The start of a text long enough to fill `room` pixels and no longer, with an ellipsis when
    // cut: however many bytes a frame holds, a cell lays out and shapes only what it can show.
    static QString ShownPart(const QString& text, const QFontMetrics& metrics, int room);

private:
    // Laid-out texts by text, room, alignment, direction, eliding and font.
    mutable QCache<QString, QTextLayout> layouts_{512};
};

} // namespace olvenor
