#include "app/trend_window_loader.h"

#include "app/trend_window_interface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace olvenor {

QString TrendModulePath()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Not known: a relative path would be taken from the working folder.
    if (!QDir::isAbsolutePath(programFolder))
        return {};
    return QDir::cleanPath(programFolder + QLatin1Char('/') +
                           QStringLiteral(OLVENOR_TREND_MODULE));
}

TrendWindowInterface* CreateTrendWindow(ReadingRecord& record, QWidget* parent, QString* error)
{
    const QString path = TrendModulePath();
    if (path.isEmpty()) {
        *error = QStringLiteral("Папка программы неизвестна");
        return nullptr;
    }
    // Said plainly: the loader's own message would name the last of the file names it tried.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("Нет файла %1").arg(path);
        return nullptr;
    }
    // Never unloaded (a QLibrary going away leaves the library loaded): its windows run its code.
    QLibrary module(path);
    // Every symbol bound on loading: a module that does not fit this program fails here, with
    // the reason, not at some later call.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!module.load()) {
        *error = module.errorString();
        return nullptr;
    }
    const auto create = reinterpret_cast<TrendWindowFactory>(module.resolve(kTrendWindowFactory));
    if (!create) {
        module.unload(); // nothing of it is in use
        *error = QStringLiteral("в библиотеке %1 нет функции %2")
                     .arg(path, QString::fromLatin1(kTrendWindowFactory));
        return nullptr;
    }
    return create(record, parent);
}

} // namespace olvenor
