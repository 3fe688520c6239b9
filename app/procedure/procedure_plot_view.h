#pragma once

#include "record/procedure_plot.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace olvenor {

// The procedure's readings as they come, drawn as the certificate draws them.
class ProcedurePlotView : public QWidget {
    Q_OBJECT
public:
    struct Picture {
        std::vector<TimedValue> trace;
        std::vector<PlotMark> marks;
        PlotLines lines;
    };
    using Source = std::function<Picture()>;

    explicit ProcedurePlotView(Source source, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Source source_;
};

} // namespace olvenor
