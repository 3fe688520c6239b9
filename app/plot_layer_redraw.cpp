#include "app/plot_layer_redraw.h"

#include <qcustomplot.h>

namespace olvenor {

namespace {

// The layer's buffer and its drawing are protected members of the library's layer; a class
// derived from it may name them through pointers to members, which C++ lets anyone call.
class LayerInside : public QCPLayer {
public:
    static QSharedPointer<QCPAbstractPaintBuffer> Buffer(QCPLayer& layer)
    {
        return (layer.*(&LayerInside::mPaintBuffer)).toStrongRef();
    }
    static void DrawToBuffer(QCPLayer& layer) { (layer.*(&LayerInside::drawToPaintBuffer))(); }
};

} // namespace

void RedrawLayer(QCustomPlot& plot, QCPLayer& layer, const QRect& dirty)
{
    const QSharedPointer<QCPAbstractPaintBuffer> buffer = LayerInside::Buffer(layer);
    if (layer.mode() != QCPLayer::lmBuffered || !buffer || buffer->invalidated()) {
        plot.replot();
        return;
    }
    buffer->clear(Qt::transparent);
    LayerInside::DrawToBuffer(layer);
    buffer->setInvalidated(false);
    plot.update(dirty);
}

} // namespace olvenor
