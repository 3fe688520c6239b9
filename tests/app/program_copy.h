#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace olvenor::testing {

struct ProgramCopy {
    QString program; // empty if something could not be written
    QString module;  // where the copy looks for its module
};

// A built program copied into `tree` under bin/, and `module` (if not null) written where that
// copy looks for the module the built program finds at `builtModule`: a module missing, broken
// or without its entry point, without touching the build tree.
inline ProgramCopy CopyProgramWithModule(const QTemporaryDir& tree, const QString& builtProgram,
                                         const QString& builtModule, const QByteArray& module)
{
    const QString program =
        tree.filePath(QStringLiteral("bin/") + QFileInfo(builtProgram).fileName());
    const QString modulePath =
        QDir::cleanPath(tree.filePath(QStringLiteral("bin/")) +
                        QDir(QFileInfo(builtProgram).absolutePath()).relativeFilePath(builtModule));
    if (!QDir().mkpath(QFileInfo(program).absolutePath()) || !QFile::copy(builtProgram, program))
        return {QString(), modulePath};
    if (!module.isNull()) {
        QFile file(modulePath);
        if (!QDir().mkpath(QFileInfo(modulePath).absolutePath()) ||
            !file.open(QIODevice::WriteOnly) || file.write(module) != module.size())
            return {QString(), modulePath};
    }
    return {program, modulePath};
}

} // namespace olvenor::testing
