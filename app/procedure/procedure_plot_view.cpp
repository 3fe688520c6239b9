/*
 * Paints the whole widget from a fresh picture asked of the source at each paint event, so no
 * readings are kept here.
 */
#include "app/procedure/procedure_plot_view.h"

#include <QPainter>

namespace olvenor {

ProcedurePlotView::ProcedurePlotView(Source source, QWidget* parent)
    : QWidget(parent), source_(std::move(source))
{
    setMinimumHeight(160);
    // Holds because paintEvent() fills the entire rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProcedurePlotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const Picture picture = source_();
    DrawProcedurePlot(painter, QRectF(rect()).adjusted(4, 4, -4, -4), picture.trace, picture.marks,
                      picture.lines, QLocale(QLocale::Russian));
}

} // namespace olvenor
