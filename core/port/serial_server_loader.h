#pragma once

#include <QString>

class QObject;

namespace olvenor {

class SerialServerLink;

// The serial-server module, at a fixed place relative to the program's own file, the same in the
// build tree as installed (bin/../lib/…/olvenor-service/olvenor-serial-server.so). Neither the
// environment nor the working folder has a say in what code is loaded.
QString SerialServerModulePath();

// A new connection to a serial server, owned by parent, made by the module, which the first call
// loads and which stays loaded. Null if the module cannot be loaded or does not fit, with the
// reason in *error.
SerialServerLink* CreateSerialServerLink(QObject* parent, QString* error);

} // namespace olvenor
