#pragma once

#include "procedure/response_time.h"

#include <QLocale>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace olvenor {

// A moment of the procedure marked on its plot: a step begun, the gas applied or removed, a
// correction taken.
struct PlotMark {
    std::int64_t timeMs = 0;
    QString label;
};

struct PlotLines {
    std::optional<double> gas; // the test gas, dashed
    std::optional<double> threshold1;
    std::optional<double> threshold2;
};

// The procedure's readings over time, with its marks, in rect: axes in seconds from the first
// reading and in % НКПР, the readings' line broken where one was lost. Drawn with QPainter
// alone, for the certificate and the procedure's window alike.
void DrawProcedurePlot(QPainter& painter, const QRectF& rect, const std::vector<TimedValue>& trace,
                       const std::vector<PlotMark>& marks, const PlotLines& lines,
                       const QLocale& locale);

} // namespace olvenor
