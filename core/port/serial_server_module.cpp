// The serial-server module's one entry point, which a program looks up by name when a port first
// names a serial server (serial_server_loader.cpp).

#include "core/port/serial_server_connection.h"

#include <type_traits>

extern "C" Q_DECL_EXPORT olvenor::SerialServerLink*
olvenor_serial_server_link_create(QObject* parent)
{
    return new olvenor::SerialServerConnection(parent);
}

static_assert(
    std::is_same_v<decltype(&olvenor_serial_server_link_create), olvenor::SerialServerLinkFactory>);
