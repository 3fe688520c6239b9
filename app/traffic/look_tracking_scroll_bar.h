#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

namespace olvenor {

// A scroll bar redrawn on a new range or value only when that changes what it shows: where its
// handle is and how long, and whether it is at either end. A long list followed at its end grows
// at every batch, but its handle, already as short as the style draws it, stays in its last
// pixel row.
class LookTrackingScrollBar : public QScrollBar {
    Q_OBJECT
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    // What the last paint of the whole bar showed; none when only part of it was painted since.
    std::optional<Look> shown_;
    bool lookCheckQueued_ = false;
};

} // namespace olvenor
