#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace olvenor::test {

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of every file in a folder, the files taken in name order; no line end kept.
inline QList<QByteArray> FolderLines(const QString& folder)
{
    QList<QByteArray> lines;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QByteArray bytes = FileBytes(dir.filePath(name));
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (!bytes.isEmpty())
            lines += bytes.split('\n');
    }
    return lines;
}

} // namespace olvenor::test
