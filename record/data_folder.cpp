/*
 * Works out one cleaned folder path from the command-line choice, the environment and the home
 * folder; it neither creates the folder nor checks that it exists.
 */
#include "record/data_folder.h"

#include <QDir>

namespace olvenor {

QString DataFolder(const QString& chosen, const QString& xdgDataHome, const QString& home)
{
    if (!chosen.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(chosen));
    // The emptiness and absoluteness tests decide together.
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/olvenor"));
}

QString DataFolder(const QString& chosen)
{
    return DataFolder(chosen, qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
}

} // namespace olvenor
