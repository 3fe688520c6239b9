/*
 * Settles where the service record lives and takes the option that chooses the folder off the
 * command line. TakeDataFolderOption edits the argument list in place, and an empty chosen text
 * makes DataFolder fall back to the environment.
 */
#include "record/data_folder.h"

#include <QDir>

namespace olvenor {

QString DataFolder(const QString& chosen, const QString& xdgDataHome, const QString& home)
{
    if (!chosen.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(chosen));
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/olvenor"));
}

QString DataFolder(const QString& chosen)
{
    return DataFolder(chosen, qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
}

DataFolderOption TakeDataFolderOption(QStringList& arguments)
{
    DataFolderOption option;
    const QString name = QStringLiteral("--data-dir");
    bool seen = false;
    // Starts at 1 to pass over the program's name. i moves on only past an argument that stays:
    // after a removal the next one has slid into place i.
    for (qsizetype i = 1; i < arguments.size();) {
        const QString& argument = arguments.at(i);
        QString value;
        if (argument == name) {
            if (i + 1 == arguments.size()) {
                option.error = QStringLiteral("У параметра --data-dir нет значения: ожидается "
                                              "--data-dir ПАПКА");
                return option;
            }
            // Copied out before remove, after which argument no longer refers to this element.
            value = arguments.at(i + 1);
            arguments.remove(i, 2);
        } else if (argument.startsWith(name + QLatin1Char('='))) {
            value = argument.mid(name.size() + 1);
            arguments.remove(i);
        } else {
            ++i;
            continue;
        }
        // The first folder is still in chosen when a repeat is refused, so error has to be looked
        // at before chosen.
        if (seen) {
            option.error = QStringLiteral("Параметр --data-dir указан дважды");
            return option;
        }
        if (value.isEmpty()) {
            option.error = QStringLiteral("У параметра --data-dir пустое значение");
            return option;
        }
        seen = true;
        option.chosen = value;
    }
    return option;
}

} // namespace olvenor
