// The trend window module's one entry point, which the program looks up by name when the
// operator first opens the trend (trend_window_loader.cpp).

#include "app/trend/trend_window.h"

#include <type_traits>

extern "C" Q_DECL_EXPORT olvenor::TrendWindowInterface*
olvenor_trend_window_create(olvenor::DetectorReadings& readings, QWidget* parent)
{
    return new olvenor::TrendWindow(readings, parent);
}

static_assert(std::is_same_v<decltype(&olvenor_trend_window_create), olvenor::TrendWindowFactory>);
