#pragma once

#include <cstdint>
#include <span>

namespace olvenor {

inline constexpr std::uint32_t kCrcStart = 0xFFFF;

// Folds one byte into a running Modbus CRC-16 (start from kCrcStart). Folding a whole frame
// together with its own CRC (low byte first) leaves 0.
void ChekSumm(std::uint32_t& crc, std::uint8_t byte) noexcept;

// CRC-16/MODBUS of a whole buffer.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) noexcept;

} // namespace olvenor
