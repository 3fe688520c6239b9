/*
 * Finds who holds a device by walking /proc/<pid>/fd for links to it, then reading the open flags
 * of each match from fdinfo. HeldMode folds the resulting list into one mode or a sentinel. A
 * descriptor whose fdinfo cannot be opened is left out of the list.
 */
#include "testing/descriptor_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>

namespace olvenor::testing {

QList<int> DescriptorAccessModes(qint64 pid, const QString& device)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    // The links in /proc name the resolved file, so a device given through a symlink would match
    // nothing without this.
    const QString target = QFileInfo(device).canonicalFilePath();
    QList<int> modes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(process);
    for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(process, fd.fileName()));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch flags =
            QRegularExpression(QStringLiteral("flags:\\s+([0-7]+)"))
                .match(QString::fromLatin1(info.readAll()));
        // The flags are octal: 0100002 masked with O_ACCMODE gives 2, O_RDWR.
        if (flags.hasMatch())
            modes << (flags.captured(1).toInt(nullptr, 8) & O_ACCMODE);
    }
    return modes;
}

int HeldMode(qint64 pid, const QString& device)
{
    const QList<int> modes = DescriptorAccessModes(pid, device);
    if (modes.isEmpty())
        return kNotHeld;
    for (const int mode : modes)
        if (mode != modes.front())
            return kHeldInMixedModes;
    return modes.front();
}

} // namespace olvenor::testing
