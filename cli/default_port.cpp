/*
 * Asks the map for the device behind its first port name and keeps it only when the file name has
 * the form ttyUSB0 or ttyACM12.
 */
#include "cli/default_port.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace olvenor::cli {

QString FirstUsbAdapter(const PortMap& map)
{
    static const QRegularExpression adapter(QStringLiteral("^tty(USB|ACM)\\d+$"));
    const QString device = map.DevicePath(PortMap::PortNames().constFirst());
    return adapter.match(QFileInfo(device).fileName()).hasMatch() ? device : QString();
}

} // namespace olvenor::cli
