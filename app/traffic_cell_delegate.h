#pragma once

#include <QStyledItemDelegate>

namespace olvenor {

// Paints a cell of the traffic table as the style does (selection, text colour, margins,
// alignment, eliding, focus frame) but lays its text out once: the style's item painting lays the
// same text out three times, to size it, to place it and to draw it, which was most of what each
// new row cost while polling.
class TrafficCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace olvenor
