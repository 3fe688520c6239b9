#include "app/traffic/look_tracking_scroll_bar.h"

#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace olvenor {

void LookTrackingScrollBar::sliderChange(SliderChange change)
{
    if ((change != SliderRangeChange && change != SliderValueChange) || !shown_) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A list that grows at its end moves the range first and the value to the new end after: the
    // look is compared once both are done, still before the window's pending paint (posted at a
    // lower priority), so that a change shows in the same paint as the rows.
    if (lookCheckQueued_)
        return;
    lookCheckQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            lookCheckQueued_ = false;
            if (!shown_ || *shown_ != CurrentLook())
                update();
        },
        Qt::QueuedConnection);
}

void LookTrackingScrollBar::paintEvent(QPaintEvent* event)
{
    if (QRegion(rect()).subtracted(event->region()).isEmpty())
        shown_ = CurrentLook();
    else
        shown_.reset();
    QScrollBar::paintEvent(event);
}

LookTrackingScrollBar::Look LookTrackingScrollBar::CurrentLook() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        option.sliderPosition == option.minimum, option.sliderPosition == option.maximum};
}

} // namespace olvenor
