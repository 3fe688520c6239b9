#include "app/traffic/banded_scroll_bar_style.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace olvenor {

void BandedScrollBarStyle::drawComplexControl(ComplexControl control,
                                              const QStyleOptionComplex* option, QPainter* painter,
                                              const QWidget* widget) const
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const int bandRows = std::max(1, int(std::floor(kBandRows / ratio)));
    if (control != CC_ScrollBar || !slider || slider->orientation != Qt::Vertical ||
        option->rect.height() <= bandRows) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn whole into an image of its own: clipping the painter instead is not
    // enough, as the style draws parts of the handle outside any clip it is given.
    const QRect whole = option->rect;
    QImage band(QSize(whole.width(), bandRows) * ratio, QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(ratio);
    for (int top = whole.top(); top <= whole.bottom(); top += bandRows) {
        band.fill(Qt::transparent);
        QPainter bandPainter(&band);
        bandPainter.translate(-whole.left(), -top);
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        bandPainter.end();
        // Below the scroll bar the last band is left transparent: drawing it changes nothing.
        painter->drawImage(QPoint(whole.left(), top), band);
    }
}

} // namespace olvenor
