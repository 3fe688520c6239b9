#pragma once

#include <QProgressBar>

namespace olvenor {

// A horizontal bar, black on white inside a single frame, with its fill in whole per cent as
// centred text (drawn white where it stands on the fill).
class Gauge : public QProgressBar {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace olvenor
