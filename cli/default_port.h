#pragma once

#include "core/port/port_map.h"

#include <QString>

namespace olvenor::cli {

// The device the program uses without --port: the first USB serial adapter by the port map's
// automatic rule (its COM1). Empty when there is none: the rule would fall back to a built-in
// port, where a detector is rarely wired and silence would be mistaken for a dead detector.
QString FirstUsbAdapter(const PortMap& map);

} // namespace olvenor::cli
