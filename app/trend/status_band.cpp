/*
 * Paints a strip along the bottom of the plot area, coloured by detector status over time. On each
 * draw it walks the store's status runs, from the one in force at the left edge to the right end
 * of the time axis, and converts their times to pixels. It keeps no copy of the readings, so the
 * store must outlive it.
 */
#include "app/trend/status_band.h"

#include <cmath>

namespace olvenor {

StatusBand::StatusBand(QCustomPlot* plot, QCPAxisRect* axisRect, const ReadingStore& store)
    : QCPLayerable(plot), axisRect_(axisRect), store_(&store)
{
    setAntialiased(false);
}

QColor StatusBand::Colour(ReadingStatus status)
{
    switch (status) {
    case ReadingStatus::Normal:
        return QColor(0, 128, 0);
    case ReadingStatus::Threshold1:
    case ReadingStatus::Threshold2:
        return QColor(255, 0, 0);
    case ReadingStatus::Break:
        return QColor(255, 255, 0);
    case ReadingStatus::Unknown:
        break;
    }
    // An invalid colour tells draw to leave the stretch unpainted.
    return {};
}

void StatusBand::applyDefaultAntialiasingHint(QCPPainter* painter) const
{
    applyAntialiasingHint(painter, mAntialiased, QCP::aeOther);
}

QRect StatusBand::clipRect() const
{
    return axisRect_->rect();
}

void StatusBand::draw(QCPPainter* painter)
{
    // The early return also matters for last below: Size() - 1 would wrap round on an empty store.
    const std::vector<StatusRun>& runs = store_->StatusRuns();
    if (runs.empty())
        return;
    QCPAxis* time = axisRect_->axis(QCPAxis::atBottom);
    const QRect area = axisRect_->rect();
    const QCPRange shown = time->range();
    const auto Ms = [](double seconds) { return std::int64_t(std::floor(seconds * 1000.0)); };

    // From the reading that colours the left edge up to the first run starting past the right.
    const std::size_t firstShown = store_->FirstAfter(Ms(shown.lower));
    // With readings at 1000, 2000 and 3000 ms and a left edge at 2.5 s, the first one after is
    // index 2, so the run holding index 1 colours the edge.
    std::size_t run = store_->RunOf(firstShown > 0 ? firstShown - 1 : 0);
    const std::size_t last = store_->Size() - 1;
    // The last pixel column already filled; it starts one short of the area, so the first run may
    // begin at area.left().
    int drawnUpTo = area.left() - 1;
    painter->setPen(Qt::NoPen);
    for (; run < runs.size(); ++run) {
        const std::int64_t from = store_->TimeAt(runs[run].first);
        if (double(from) / 1000.0 > shown.upper)
            break;
        const QColor colour = Colour(runs[run].status);
        if (!colour.isValid())
            continue;
        // A run lasts until the next run's first reading; the last one until the last reading.
        const std::size_t endIndex = run + 1 < runs.size() ? runs[run + 1].first : last;
        const std::int64_t to = store_->TimeAt(endIndex);
        int left = int(std::floor(time->coordToPixel(double(from) / 1000.0)));
        // Rounding outwards leaves no cracks between runs. A run from 100.4 to 103.2 fills columns
        // 100 to 103; the next, starting at 103.2, is moved on to 104 by the max below.
        const int right = int(std::ceil(time->coordToPixel(double(to) / 1000.0)));
        left = std::max({left, area.left(), drawnUpTo + 1});
        if (right <= left)
            continue;
        // right may lie beyond the area; clipRect cuts off the excess.
        painter->fillRect(QRect(left, area.bottom() - kHeight + 1, right - left, kHeight), colour);
        drawnUpTo = right - 1;
    }
}

} // namespace olvenor
