/*
 * Loads the serial-server module and calls its entry point by name, so that the caller gets a
 * connection knowing only the SerialServerLink interface.
 */
#include "core/port/serial_server_loader.h"

#include "core/port/serial_server_link.h"
#include "core/program/module_loader.h"

namespace olvenor {

QString SerialServerModulePath()
{
    return ModulePath(OLVENOR_SERIAL_SERVER_MODULE);
}

SerialServerLink* CreateSerialServerLink(QObject* parent, QString* error)
{
    const auto create = reinterpret_cast<SerialServerLinkFactory>(
        LoadModuleEntry(OLVENOR_SERIAL_SERVER_MODULE, kSerialServerLinkFactory, error));
    return create ? create(parent) : nullptr;
}

} // namespace olvenor
