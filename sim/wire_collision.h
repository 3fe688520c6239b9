#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace olvenor::sim {

// What the master receives when several slaves answer one request at once.
//
// The model: each reply is a stream of UART frames (start bit 0, eight data bits least
// significant first, stop bit 1; the idle line is 1). No two slaves turn the line around in
// the same instant, so the k-th reply in the list starts kCollisionStaggerBits × k bit times
// after the first. On the pair a driver pulling to 0 wins over one driving 1 (wired-AND), and
// the master's UART decodes the sum: it waits for a falling edge, samples each bit in its
// middle and delivers the byte whether or not the stop bit came (a raw line without parity
// checking passes a framing error's byte on). Identical replies therefore garble as well.
inline constexpr int kCollisionStaggerBits = 3;

// One reply comes through unchanged; none gives nothing.
std::vector<std::uint8_t> CollideOnWire(std::span<const std::vector<std::uint8_t>> replies);

} // namespace olvenor::sim
