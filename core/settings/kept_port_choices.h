#pragma once

#include "core/port/port_settings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QSettings;

namespace olvenor {

class PortMap;

// The port choices as the program's settings keep them between runs: the chosen port name, its
// line settings, and the device chosen in the settings dialog for each name. Qt Core alone.

// Stores the settings the port has taken.
void RememberPortSettings(QSettings& settings, const PortSettings& taken);
// Stores the device chosen for a port name, under DeviceKey(portName).
void RememberDevice(QSettings& settings, const QString& portName, const QString& device);
QString DeviceKey(const QString& portName);

// What the settings hold for a port, over what it has: its line settings (`current`) and the
// devices chosen for port names, each as the map takes it, except for names the command line gave
// a device (`given`: --port wins); with the keys whose values are not ones the program writes,
// which are left at what they were. A port name, kept or the default, that the command line did
// not give a device for while it gave others yields to the first it gave.
struct PortChoices {
    PortSettings settings;
    QList<std::pair<QString, QString>> devices; // port name, device
    QStringList refused;
};
PortChoices ReadPortChoices(const QSettings* settings, const PortSettings& current,
                            const PortMap& given);

} // namespace olvenor
