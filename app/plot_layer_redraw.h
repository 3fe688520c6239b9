#pragma once

#include <QRect>

class QCPLayer;
class QCustomPlot;

namespace olvenor {

// Draws a buffered layer of the plot again and repaints only `dirty` of the widget. The library's
// own QCPLayer::replot() repaints the whole widget, composing every layer's buffer again, which
// for a new reading a few pixels wide costs several times the drawing. Falls back to a full
// replot when the layer has no valid buffer (a resize or new layers not yet laid out).
void RedrawLayer(QCustomPlot& plot, QCPLayer& layer, const QRect& dirty);

} // namespace olvenor
