/*
 * Draws the bar itself from the base class's range, value and text: ground, frame, fill, then the
 * caption in two clipped passes.
 */
#include "app/widgets/gauge.h"

#include <QPainter>

#include <algorithm>

namespace olvenor {

Gauge::Gauge(QWidget* parent) : QProgressBar(parent)
{
    setOrientation(Qt::Horizontal);
    setTextVisible(true);
    setFormat(QStringLiteral("%p%"));
    setAlignment(Qt::AlignCenter);
}

void Gauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(inner, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(frame);

    const qint64 span = static_cast<qint64>(maximum()) - minimum();
    const qint64 done = static_cast<qint64>(value()) - minimum();
    // At 25 of 0..100 and 200 pixels inside, the fill is 50 wide; an empty range gives none, and a
    // value below the minimum counts as zero.
    const int fillWidth =
        span > 0 ? static_cast<int>(inner.width() * std::clamp<qint64>(done, 0, span) / span) : 0;
    const QRect fill(inner.left(), inner.top(), fillWidth, inner.height());
    painter.fillRect(fill, Qt::black);

    const QString caption = text();
    painter.save();
    // Both passes centre the text in the same rectangle, so a letter crossing the fill's edge
    // changes colour there.
    painter.setClipRegion(QRegion(inner).subtracted(fill));
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, caption);
    painter.setClipRect(fill);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, caption);
    painter.restore();
}

} // namespace olvenor
