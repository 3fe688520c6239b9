/*
 * Finds the bits per second by the enumerator's position in BaudRate, with at() throwing for a
 * value outside the table.
 */
#include "core/port/port_settings.h"

#include <array>

namespace olvenor {

int BaudRateValue(BaudRate rate)
{
    static constexpr std::array<int, 15> kValues = {110,   300,   600,    1200,   2400,
                                                    4800,  9600,  14400,  19200,  38400,
                                                    56000, 57600, 115200, 128000, 256000};
    return kValues.at(static_cast<std::size_t>(rate));
}

} // namespace olvenor
