/*
 * Draws a table cell in layers: the style paints the background panel and the focus frame, and the
 * text between them comes from a cached QTextLayout. ShownPart first cuts the text to what could
 * fit, then a key finds a ready layout or LayOut builds one, twice when the text has to be elided.
 * The text colour is set on the painter, so it takes no part in the key.
 */
#include "app/traffic/traffic_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace olvenor {

namespace {

// The text as one line as wide as the room, aligned in it as the option says; its natural width
// says whether it fits.
QTextLine LayOut(QTextLayout& layout, int width)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return line;
}

} // namespace

QString TrafficCellDelegate::ShownPart(const QString& text, const QFontMetrics& metrics, int room)
{
    // Characters this narrow are the worst case for how many fit; the floor of 1 keeps the
    // division below from a zero width.
    const int narrowest = std::max(1, std::min({metrics.horizontalAdvance(QLatin1Char('i')),
                                                metrics.horizontalAdvance(QLatin1Char('.')),
                                                metrics.horizontalAdvance(QLatin1Char('\''))}));
    // The extra character makes a cut text overrun the room, so that it is still elided: for 100
    // pixels and a width of 3, 100 / 3 + 1 = 34 characters take 102 pixels. A negative room counts
    // as 0.
    const qsizetype fits = std::max(room, 0) / narrowest + 1;
    if (text.size() <= fits)
        return text;
    return text.left(fits) + QChar(0x2026);
}

void TrafficCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    painter->save();
    painter->setClipRect(item.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = item.rect.adjusted(margin, 0, -margin, 0);
    item.text = ShownPart(item.text, item.fontMetrics, room.width());
    if (!item.text.isEmpty()) {
        QPalette::ColorGroup group =
            item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(item.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(item.palette.color(group, item.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));

        const Qt::Alignment alignment =
            QStyle::visualAlignment(item.direction, item.displayAlignment);
        // Whatever changes the laid-out line has to be in the key, or a cell would be drawn with
        // another cell's layout.
        const QString key =
            item.text + QChar(0x1F) + QString::number(room.width()) + QChar(0x1F) +
            QString::number(int(alignment)) + QChar(0x1F) + QString::number(int(item.direction)) +
            QChar(0x1F) + QString::number(int(item.textElideMode)) + QChar(0x1F) + item.font.key();
        QTextLayout* layout = layouts_.object(key);
        if (!layout) {
            QTextOption textOption;
            // The text is not wrapped at the room's edge, so its natural width can exceed the room
            // and show that eliding is needed.
            textOption.setWrapMode(QTextOption::ManualWrap);
            textOption.setTextDirection(item.direction);
            textOption.setAlignment(alignment);
            layout = new QTextLayout(item.text, item.font);
            layout->setTextOption(textOption);
            // Keeps the glyphs shaped for drawing, now and whenever the text comes again.
            layout->setCacheEnabled(true);
            QTextLine line = LayOut(*layout, room.width());
            if (line.naturalTextWidth() > room.width()) {
                layout->setText(
                    item.fontMetrics.elidedText(item.text, item.textElideMode, room.width()));
                // setText drops the line laid out before, and lineAt(0) below needs one.
                LayOut(*layout, room.width());
            }
            // The cache owns the layout from here and deletes the least recently used ones past
            // its limit; the one just inserted stays valid for the drawing below.
            layouts_.insert(key, layout);
        }
        const QTextLine line = layout->lineAt(0);
        const QSize size(room.width(), int(std::ceil(line.height())));
        // Only the vertical place is found here, the line being as wide as the room: a 14-pixel
        // line centred in 20 pixels starts 3 down.
        const QRect place = QStyle::alignedRect(
            Qt::LayoutDirectionAuto, item.displayAlignment & Qt::AlignVertical_Mask, size, room);
        layout->draw(painter, QPointF(room.left(), place.top()));
    }

    if (item.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(item);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &item, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group =
            item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = item.palette.color(
            group, item.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

} // namespace olvenor
