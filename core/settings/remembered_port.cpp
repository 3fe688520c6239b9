/*
 * Applies kept choices to a port in two steps, devices first and line settings after, and gathers
 * the names of the values left out into one message.
 */
#include "core/settings/remembered_port.h"

#include "core/port/com_port.h"
#include "core/port/port_map.h"

#include <QSettings>

namespace olvenor {

QString RestorePortChoices(ComPort& port, const PortMap& given, const QSettings* settings)
{
    PortChoices choices = ReadPortChoices(settings, port.Settings(), given);
    for (const auto& [name, device] : choices.devices) {
        try {
            port.SetDevice(name, device);
        } catch (const ComPortError&) {
            // A device the port rejects costs only its own name; the loop goes on with the others.
            choices.refused << DeviceKey(name);
        }
    }
    port.ApplyChoices(choices.settings); // a closed port only stores them
    if (choices.refused.isEmpty())
        return {};
    return QStringLiteral("в файле настроек %1 неверные значения (%2): взяты значения по "
                          "умолчанию")
        .arg(settings->fileName(), choices.refused.join(QStringLiteral(", ")));
}

} // namespace olvenor
