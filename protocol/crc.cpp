#include "protocol/crc.h"

namespace olvenor {

void ChekSumm(std::uint32_t& crc, std::uint8_t byte) noexcept
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        if (crc & 1u)
            crc = (crc >> 1) ^ 0xA001u;
        else
            crc >>= 1;
    }
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) noexcept
{
    std::uint32_t crc = kCrcStart;
    for (std::uint8_t byte : bytes)
        ChekSumm(crc, byte);
    return static_cast<std::uint16_t>(crc);
}

} // namespace olvenor
