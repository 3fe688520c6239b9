#pragma once

#include <QProxyStyle>

namespace olvenor {

// Draws a vertical scroll bar exactly as the application's style does, a band of rows at a
// time. Qt's raster engine hands any gradient or translucent fill taller than about a hundred
// rows to its thread pool and waits for it; a scroll bar that moves once a second would wake
// threads and wait on them at every move, which costs more than the drawing itself.
class BandedScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Device rows per band: below the height at which a fill is split across threads.
    static constexpr int kBandRows = 48;

    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace olvenor
