#pragma once

#include "core/settings/kept_port_choices.h"

#include <QString>

class QSettings;

namespace olvenor {

class ComPort;
class PortMap;

// Gives a freshly made, closed port what was kept (ReadPortChoices): the devices (except for names
// the command line gave a device: --port wins) and the line settings. A port name, kept or the
// default, that the command line did not give a device for while it gave others yields to the first
// it gave, so `--port COM2=X` starts on COM2, with or without settings (null: none kept, or not
// read). A value that cannot be read is left at its default. Returns one line for the operator
// naming the values left out, or nothing when all could be read.
QString RestorePortChoices(ComPort& port, const PortMap& given, const QSettings* settings);

} // namespace olvenor
