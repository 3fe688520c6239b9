#pragma once

#include <QRect>

class QCPLayer;
class QCustomPlot;

namespace olvenor {

// Draws `dirty` of a buffered layer of the plot again, in its buffer, and repaints only that
// part of the widget: what changed must lie within it. The library's
// own QCPLayer::replot() repaints the whole widget, composing every layer's buffer again, which
// for a new reading a few pixels wide costs several times the drawing. Falls back to a full
// replot when the layer has no valid buffer (a resize or new layers not yet laid out).
void RedrawLayer(QCustomPlot& plot, QCPLayer& layer, const QRect& dirty);

} // namespace olvenor
