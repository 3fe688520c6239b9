#pragma once

#include <QString>

class QWidget;

namespace olvenor {

class DetectorReadings;
class TrendWindowInterface;

// The trend window's module, at a fixed place relative to the program's own file, the same in the
// build tree as installed (bin/../lib/…/olvenor-service/olvenor-trend.so). Neither the
// environment nor the working folder has a say in what code is loaded.
QString TrendModulePath();

// A new trend window over the detectors' records, owned by parent, made by the module, which the
// first call loads and which stays loaded. Null if the module cannot be loaded or does not fit,
// with the reason in *error.
TrendWindowInterface* CreateTrendWindow(DetectorReadings& readings, QWidget* parent,
                                        QString* error);

} // namespace olvenor
