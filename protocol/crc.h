#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace olvenor {

inline constexpr std::uint32_t kCrcStart = 0xFFFF;

// Folds one byte into a running Modbus CRC-16 (start from kCrcStart). Folding a whole frame
// together with its own CRC (low byte first) leaves 0.
void FoldCrc(std::uint32_t& crc, std::uint8_t byte) noexcept;

// CRC-16/MODBUS of a whole buffer.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) noexcept;

// The one way a frame is closed: writes the CRC of buffer[0, length) into buffer[length] and
// buffer[length + 1], low byte first, and returns length + 2. Throws std::length_error, leaving
// the buffer untouched, when the buffer has no room for the two bytes.
std::size_t AppendCrc(std::span<std::uint8_t> buffer, std::size_t length);
// The same for a frame held in a vector: the CRC is appended to it.
void AppendCrc(std::vector<std::uint8_t>& frame);

// True when the frame ends in the CRC of what comes before it (two bytes at least).
bool CrcIntact(std::span<const std::uint8_t> frame) noexcept;

} // namespace olvenor
