/*
 * Formats a fault as a single line for people to read.
 */
#include "register/register_fault.h"

#include <QDir>

namespace olvenor {

QString FaultText(const RegisterFault& fault)
{
    // One arg() call fills both places, so a %2 inside the path stays literal.
    return QStringLiteral("Реестр датчиков %1: %2")
        .arg(QDir::toNativeSeparators(fault.path), fault.reason);
}

} // namespace olvenor
