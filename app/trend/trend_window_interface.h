#pragma once

#include <QWidget>

namespace olvenor {

class DetectorReadings;

// The concentration trend window as the main window knows it. The window itself, with the
// plotting library, lives in a module that the program loads when the operator first opens it
// (trend_window_loader.h), so that neither is loaded at start.
class TrendWindowInterface : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual int FollowSpanMinutes() const = 0;
    // One of the spans the window offers, in minutes (0: the whole run); anything else is
    // ignored.
    virtual void SetFollowSpanMinutes(int minutes) = 0;

signals:
    // The operator, or SetFollowSpanMinutes, chose another follow span.
    void followSpanChosen(int minutes);
};

// The module's one entry point, by this name: a new trend window over the detectors' records, a
// window of its own owned by parent.
using TrendWindowFactory = TrendWindowInterface* (*)(DetectorReadings& readings, QWidget* parent);
inline constexpr char kTrendWindowFactory[] = "olvenor_trend_window_create";

} // namespace olvenor
