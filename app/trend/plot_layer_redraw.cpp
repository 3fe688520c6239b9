#include "app/trend/plot_layer_redraw.h"

#include <qcustomplot.h>

#include <memory>

namespace olvenor {

namespace {

// The layer's buffer and the drawing of its items are protected members of the library's
// classes; a class derived from one may name them through pointers to members, which C++ lets
// anyone call.
class LayerInside : public QCPLayer {
public:
    static QSharedPointer<QCPAbstractPaintBuffer> Buffer(QCPLayer& layer)
    {
        return (layer.*(&LayerInside::mPaintBuffer)).toStrongRef();
    }
};

class LayerableInside : public QCPLayerable {
public:
    static QRect Clip(const QCPLayerable& item) { return (item.*(&LayerableInside::clipRect))(); }
    static void Draw(QCPLayerable& item, QCPPainter& painter)
    {
        (item.*(&LayerableInside::applyDefaultAntialiasingHint))(&painter);
        (item.*(&LayerableInside::draw))(&painter);
    }
};

} // namespace

void RedrawLayer(QCustomPlot& plot, QCPLayer& layer, const QRect& dirty)
{
    const QSharedPointer<QCPAbstractPaintBuffer> buffer = LayerInside::Buffer(layer);
    if (layer.mode() != QCPLayer::lmBuffered || !buffer || buffer->invalidated()) {
        plot.replot();
        return;
    }
    const QRect strip = dirty & plot.rect();
    const std::unique_ptr<QCPPainter> painter(buffer->startPainting());
    if (!painter || !painter->isActive()) {
        plot.replot();
        return;
    }
    // Only the strip is cleared and drawn again; the rest of the buffer holds what it showed.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->fillRect(strip, Qt::transparent);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (QCPLayerable* item : layer.children()) {
        if (!item->realVisibility())
            continue;
        // As the library draws a layer (each item within its clip, the same one pixel up), and
        // within the strip.
        painter->save();
        painter->setClipRect(LayerableInside::Clip(*item).translated(0, -1));
        painter->setClipRect(strip, Qt::IntersectClip);
        LayerableInside::Draw(*item, *painter);
        painter->restore();
    }
    painter->end();
    buffer->donePainting();
    plot.update(strip);
}

} // namespace olvenor
