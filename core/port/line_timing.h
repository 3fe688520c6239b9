#pragma once

#include "core/port/port_settings.h"

#include <chrono>
#include <cstddef>

namespace olvenor {

// Bits one character takes on the wire: a start bit, the data bits, a parity bit unless there is
// none, and the stop bits (1, 1.5 or 2).
double BitsPerCharacter(const PortSettings& settings);

// The time count characters take on the wire at the settings' speed.
std::chrono::microseconds WireTime(std::size_t count, const PortSettings& settings);

// The least a bus scan may wait for a reply: the request's and the longest reply's time on the
// wire, the silence of 3.5 characters an RTU slave keeps before it answers, and margin for the
// slave to turn the line around (and, for a serial server, the network). Rounded up to whole
// milliseconds.
inline constexpr std::chrono::milliseconds kLeastTurnaroundMargin{20};
std::chrono::milliseconds ScanReplyTimeout(const PortSettings& settings,
                                           std::chrono::milliseconds margin,
                                           std::size_t requestLength, std::size_t replyLength);

} // namespace olvenor
