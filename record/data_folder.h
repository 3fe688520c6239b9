#pragma once

#include <QString>

namespace olvenor {

// The folder that holds the service record (journal/, traffic/, calibrations.csv): `chosen`
// when the program was given --data-dir (made absolute against the working folder), else
// "olvenor" under XDG_DATA_HOME, else under ~/.local/share. An empty or relative XDG_DATA_HOME
// is ignored, as the XDG base directory rules say.
QString DataFolder(const QString& chosen, const QString& xdgDataHome, const QString& home);

// The same, read from this process's environment.
QString DataFolder(const QString& chosen);

} // namespace olvenor
