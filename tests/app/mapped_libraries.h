#pragma once

// The libraries the trend window brings into a process, the image format plugins, and whether
// each is mapped in this one.

#include <QFile>
#include <QStringList>

// The trend window's module, its plotting library and the Qt part that library needs.
inline const QStringList kTrendLibraries{QStringLiteral("/olvenor-trend.so"),
                                         QStringLiteral("/libQCustomPlotQt6.so"),
                                         QStringLiteral("/libQt6PrintSupport.so")};

// Qt's image format plugins, all of which Qt loads the first time it reads an image file by its
// name alone; the window reads none at start.
inline const QString kImageFormatPlugins = QStringLiteral("/imageformats/");

// Those of the libraries (parts of a file's path) that this process has mapped.
inline QStringList MappedOf(const QStringList& libraries)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    QStringList found;
    for (const QString& library : libraries)
        if (mapped.contains(library))
            found << library;
    return found;
}
