#pragma once

#include "core/port/port_map.h"

#include <QString>
#include <QStringList>

namespace olvenor {

// What the window program was started with.
struct WindowOptions {
    PortMap ports;           // the names --port gave a device
    bool noSettings = false; // --no-settings
    QString dataFolder;      // --data-dir as given; empty: the default folder
};

struct WindowCommandLine {
    enum class Asked { Window, Help, Version };
    // Help and version win over anything else on the line, a refused option included.
    Asked asked = Asked::Window;
    WindowOptions options;
    QString error; // a refused line: the one message that names what was refused
};

// Reads the program's arguments, its name first. Qt's own options (-platform...) are for the
// application object to take out first; until then they read as unknown options, which leaves
// help and version asked for all the same.
WindowCommandLine ReadWindowCommandLine(const QStringList& arguments);

// --help's text, and the line on how the program is started that follows a refusal.
QString WindowHelp();
QString WindowUsage();

} // namespace olvenor
