#pragma once

#include "readings/reading_store.h"

#include <qcustomplot.h>

namespace olvenor {

// The detector's status as a coloured strip along the bottom of the plot: each reading's status
// from its time to the next reading's, in the status label's colours (green normal, red a
// threshold exceeded, yellow a break); nothing where the status is unknown or a reading was lost.
// Drawn from the store's status runs, so its cost follows the changes of status in view, not the
// readings.
class StatusBand : public QCPLayerable {
    Q_OBJECT
public:
    static constexpr int kHeight = 8; // pixels

    StatusBand(QCustomPlot* plot, QCPAxisRect* axisRect, const ReadingStore& store);

    static QColor Colour(ReadingStatus status);
    // Draws another store from now on (another detector's).
    void SetStore(const ReadingStore& store) { store_ = &store; }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;
    QRect clipRect() const override;

private:
    QCPAxisRect* axisRect_;
    const ReadingStore* store_;
};

} // namespace olvenor
