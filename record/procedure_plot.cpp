/*
 * Paints a procedure's readings over time with a grid, reference levels and step marks. The trace
 * and the levels are scanned first for the ranges of both axes; two small functions then map
 * seconds and values to the plot area, and everything after uses them, so the ranges must be final
 * by then. The curve goes last, over the lines. Distances follow the height of the painter's font,
 * so the drawing fits any resolution.
 */
#include "record/procedure_plot.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace olvenor {

namespace {

// A round step for about `count` divisions of `span`.
double NiceStep(double span, int count)
{
    // The span must be above zero for the logarithm; both callers see to that. For 54 in 5 parts,
    // raw is 10.8 and power 10, so 1 is too small and 2 gives a step of 20. The factor 10 covers
    // the rest of the decade, leaving the last return for rounding errors.
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power)
            return factor * power;
    return 10 * power;
}

} // namespace

void DrawProcedurePlot(QPainter& painter, const QRectF& rect, const std::vector<TimedValue>& trace,
                       const std::vector<PlotMark>& marks, const PlotLines& lines,
                       const QLocale& locale)
{
    // Paired with restore at the end, so the caller gets back its pen, clip and hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double text = metrics.height();
    // Room for the value labels on the left, two rows of mark labels above and the time scale
    // below.
    const QRectF area =
        rect.adjusted(metrics.horizontalAdvance(QStringLiteral("100,0")) + text * 0.6, text * 1.4,
                      -text * 0.5, -text * 1.6);
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(area);

    // Ranges for an empty trace: one second and 0 to 10. The value range only grows from there, so
    // zero stays in view.
    std::int64_t first = 0;
    std::int64_t last = 1000;
    double low = 0;
    double high = 10;
    bool any = false;
    for (const TimedValue& point : trace) {
        // The first point sets the origin of time, so the trace has to begin with its earliest
        // point.
        if (!any) {
            first = last = point.timeMs;
            any = true;
        }
        last = std::max(last, point.timeMs);
        // A reading that is not a number still extends the time axis but not the value axis.
        if (std::isfinite(point.value)) {
            low = std::min(low, point.value);
            high = std::max(high, point.value);
        }
    }
    for (const std::optional<double>& line : {lines.gas, lines.threshold1, lines.threshold2})
        if (line)
            high = std::max(high, *line);
    // Headroom above the highest value: 0 to 50 becomes 0 to 54.
    high += (high - low) * 0.08;
    // At least one second, so a single point does not lead to a division by zero.
    const double seconds = std::max(1.0, double(last - first) / 1000.0);
    const auto x = [&](double s) { return area.left() + s / seconds * area.width(); };
    const auto y = [&](double v) {
        return area.bottom() - (v - low) / (high - low) * area.height();
    };

    // Grid and scales.
    QPen grid(QColor(200, 200, 200), 0, Qt::DotLine);
    const double valueStep = NiceStep(high - low, 5);
    for (double v = std::ceil(low / valueStep) * valueStep; v <= high; v += valueStep) {
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), y(v)), QPointF(area.right(), y(v)));
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(rect.left(), y(v) - text / 2, area.left() - rect.left() - text * 0.3, text),
            Qt::AlignRight | Qt::AlignVCenter, locale.toString(v, 'f', valueStep < 1 ? 1 : 0));
    }
    const double timeStep = NiceStep(seconds, 8);
    // The small allowance keeps the last line when the added steps overshoot by a rounding error.
    for (double s = 0; s <= seconds + 1e-9; s += timeStep) {
        painter.setPen(grid);
        painter.drawLine(QPointF(x(s), area.top()), QPointF(x(s), area.bottom()));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x(s) - text * 2, area.bottom() + text * 0.1, text * 4, text),
                         Qt::AlignHCenter | Qt::AlignTop, locale.toString(s, 'f', 0));
    }
    painter.drawText(QRectF(area.left(), area.bottom() + text * 0.6, area.width(), text),
                     Qt::AlignRight | Qt::AlignBottom, QStringLiteral("с"));
    painter.drawText(QRectF(rect.left(), rect.top(), area.width(), text), Qt::AlignLeft,
                     QStringLiteral("%НКПР"));

    // Reference lines.
    const auto level = [&](const std::optional<double>& value, const QColor& colour,
                           const QString& name) {
        if (!value)
            return;
        painter.setPen(QPen(colour, 0, Qt::DashLine));
        painter.drawLine(QPointF(area.left(), y(*value)), QPointF(area.right(), y(*value)));
        painter.drawText(QRectF(area.left() + text * 0.3, y(*value) - text, area.width(), text),
                         Qt::AlignLeft | Qt::AlignBottom, name);
    };
    level(lines.gas, QColor(0, 110, 0), QStringLiteral("газ"));
    level(lines.threshold1, QColor(200, 130, 0), QStringLiteral("ПОРОГ 1"));
    level(lines.threshold2, QColor(200, 0, 0), QStringLiteral("ПОРОГ 2"));

    // Marks.
    double labelRight = -1e9;
    int row = 0;
    for (const PlotMark& mark : marks) {
        const double at = x(double(mark.timeMs - first) / 1000.0);
        // One pixel of tolerance keeps marks that lie on the edge.
        if (at < area.left() - 1 || at > area.right() + 1)
            continue;
        painter.setPen(QPen(QColor(90, 90, 200), 0));
        painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        const double width = metrics.horizontalAdvance(mark.label);
        // A label that would start inside an earlier one drops to the second row; the next in such
        // a run returns to the first.
        row = at < labelRight ? row + 1 : 0;
        if (row > 1)
            row = 0;
        painter.drawText(QRectF(at + text * 0.15, rect.top() + row * text * 0.7, width + 2, text),
                         Qt::AlignLeft | Qt::AlignTop, mark.label);
        labelRight = std::max(labelRight, at + width + text * 0.3);
    }

    // The readings.
    QPainterPath path;
    bool open = false;
    for (const TimedValue& point : trace) {
        // A gap in the readings breaks the curve: the next valid point starts a new piece instead
        // of being joined across.
        if (!std::isfinite(point.value)) {
            open = false;
            continue;
        }
        const QPointF here(x(double(point.timeMs - first) / 1000.0), y(point.value));
        if (open)
            path.lineTo(here);
        else
            path.moveTo(here);
        open = true;
    }
    // Set only now, because the labels drawn before lie outside the area.
    painter.setClipRect(area);
    painter.setPen(QPen(QColor(0, 60, 160), std::max(1.0, text / 10)));
    painter.drawPath(path);
    painter.restore();
}

} // namespace olvenor
