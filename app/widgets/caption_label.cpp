#include "app/widgets/caption_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace olvenor {

CaptionLabel::CaptionLabel(const QString& caption, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMargin(0);
    setIndent(0);
    SetCaption(caption);
}

void CaptionLabel::SetCaption(const QString& caption)
{
    // The same caption again, already sized to (a status that holds, reading after reading),
    // changes nothing.
    if (caption == text() && size() == sizeHint())
        return;
    setText(caption);
    adjustSize();
}

void CaptionLabel::SetColour(const QColor& colour)
{
    if (colour == Colour())
        return;
    QPalette own = palette();
    own.setColor(QPalette::Window, colour);
    setPalette(own);
}

QColor CaptionLabel::Colour() const
{
    return palette().color(QPalette::Window);
}

void CaptionLabel::ClearColour()
{
    setPalette(QPalette());
}

void CaptionLabel::SetStale(bool stale)
{
    if (stale == stale_)
        return;
    stale_ = stale;
    update();
}

void CaptionLabel::paintEvent(QPaintEvent* event)
{
    if (!stale_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QColor face = parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                       : palette().color(QPalette::Button);
    const QColor own = Colour();
    // The label's colour paled towards the window's, under dense grey hatching.
    painter.fillRect(rect(),
                     QColor((own.red() + 3 * face.red()) / 4, (own.green() + 3 * face.green()) / 4,
                            (own.blue() + 3 * face.blue()) / 4));
    painter.fillRect(rect(), QBrush(QColor(120, 120, 120), Qt::BDiagPattern));
    // The caption in grey over it, where the label puts it.
    QPalette greyed = palette();
    greyed.setColor(QPalette::WindowText, QColor(90, 90, 90));
    const Qt::Alignment align = QStyle::visualAlignment(
        text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    style()->drawItemText(
        &painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
        int(align | Qt::TextExpandTabs), greyed, true, text(), QPalette::WindowText);
}

// What QLabel's own sizing covers beyond one line of plain text, it does itself.
bool CaptionLabel::OneLine() const
{
    return textFormat() == Qt::PlainText && !wordWrap() && indent() <= 0 && frameWidth() == 0 &&
           !buddy() && !text().isEmpty() && !text().contains(QLatin1Char('\n'));
}

QSize CaptionLabel::sizeHint() const
{
    if (!OneLine())
        return QLabel::sizeHint();
    ensurePolished();
    // QLabel aligns by the text's own direction.
    const Qt::LayoutDirection direction =
        text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    if (hint_ && hint_->text == text() && hint_->font == font() && hint_->margin == margin() &&
        hint_->alignment == alignment() && hint_->direction == direction &&
        hint_->contentsMargins == contentsMargins() && hint_->minimum == minimumSize())
        return hint_->size;
    // As QLabel measures a caption: in a box 2000 pixels wide, tabs expanded, without centring,
    // which could round its width.
    const int extra = 2 * margin();
    const QMargins around = contentsMargins();
    const int flags = int((QStyle::visualAlignment(direction, alignment()) | Qt::TextExpandTabs) &
                          ~(Qt::AlignVCenter | Qt::AlignHCenter));
    const QRect box = fontMetrics().boundingRect(
        0, 0, 2000 - extra - around.left() - around.right(), 2000, flags, text());
    const QSize size = (QSize(box.width() + extra, box.height() + extra) +
                        QSize(around.left() + around.right(), around.top() + around.bottom()))
                           .expandedTo(minimumSize());
    hint_ = Hint{text(), font(), margin(), alignment(), direction, around, minimumSize(), size};
    return size;
}

QSize CaptionLabel::minimumSizeHint() const
{
    // One line that does not wrap is as narrow as it is wide.
    return OneLine() ? sizeHint() : QLabel::minimumSizeHint();
}

void CaptionLabel::changeEvent(QEvent* event)
{
    // A style may measure text otherwise.
    if (event->type() == QEvent::StyleChange)
        hint_.reset();
    QLabel::changeEvent(event);
}

} // namespace olvenor
