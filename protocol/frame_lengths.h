#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace olvenor {

// The lengths of Modbus RTU frames, CRC included, as their first bytes give them: for the
// functions whose requests have a length of their own (01 to 06, 0F, 10).

// The length of the request that bytes begin with, by its function; nothing while that cannot be
// known yet (0F and 10 carry their byte count in the seventh byte) or for another function.
std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes);

// The length of the reply a whole request of one of those functions asks for; 0 for another
// function or fewer than six bytes.
std::size_t ReplyLengthFor(std::span<const std::uint8_t> request);

// An address, a function and the CRC at least, closed by the CRC.
bool CrcCloses(std::span<const std::uint8_t> frame);

} // namespace olvenor
