/*
 * Finds the trend module's factory by name and calls it; without a factory the window is null.
 */
#include "app/trend/trend_window_loader.h"

#include "app/trend/trend_window_interface.h"
#include "core/program/module_loader.h"

namespace olvenor {

QString TrendModulePath()
{
    return ModulePath(OLVENOR_TREND_MODULE);
}

TrendWindowInterface* CreateTrendWindow(DetectorReadings& readings, QWidget* parent, QString* error)
{
    // The cast checks nothing; the module asserts that its function has this type.
    const auto create = reinterpret_cast<TrendWindowFactory>(
        LoadModuleEntry(OLVENOR_TREND_MODULE, kTrendWindowFactory, error));
    return create ? create(readings, parent) : nullptr;
}

} // namespace olvenor
