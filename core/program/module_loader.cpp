#include "core/program/module_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace olvenor {

QString ModulePath(const char* fromProgram)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Not known: a relative path would be taken from the working folder.
    if (!QDir::isAbsolutePath(programFolder))
        return {};
    return QDir::cleanPath(programFolder + QLatin1Char('/') + QString::fromUtf8(fromProgram));
}

QFunctionPointer LoadModuleEntry(const char* fromProgram, const char* entry, QString* error)
{
    const QString path = ModulePath(fromProgram);
    if (path.isEmpty()) {
        *error = QStringLiteral("Папка программы неизвестна");
        return nullptr;
    }
    // Said plainly: the loader's own message would name the last of the file names it tried.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("Нет файла %1").arg(path);
        return nullptr;
    }
    // Never unloaded (a QLibrary going away leaves the library loaded): what it made runs its
    // code.
    QLibrary module(path);
    // Every symbol bound on loading: a module that does not fit this program fails here, with
    // the reason, not at some later call.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!module.load()) {
        *error = module.errorString();
        return nullptr;
    }
    const QFunctionPointer found = module.resolve(entry);
    if (!found) {
        module.unload(); // nothing of it is in use
        *error =
            QStringLiteral("в библиотеке %1 нет функции %2").arg(path, QString::fromLatin1(entry));
    }
    return found;
}

} // namespace olvenor
