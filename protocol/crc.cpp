/*
 * Computes the Modbus CRC-16 bit by bit, appends it to frames and checks it by folding a frame
 * together with its CRC.
 */
#include "protocol/crc.h"

#include <stdexcept>

namespace olvenor {

void FoldCrc(std::uint32_t& crc, std::uint8_t byte) noexcept
{
    // The byte enters at the low end and leaves by right shifts, so crc stays within 16 bits; 0x01
    // folded into 0xFFFF gives 0x807E.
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
        FoldCrc(crc, byte);
    return static_cast<std::uint16_t>(crc);
}

std::size_t AppendCrc(std::span<std::uint8_t> buffer, std::size_t length)
{
    // Testing length first keeps the unsigned subtraction from wrapping.
    if (length > buffer.size() || buffer.size() - length < 2)
        throw std::length_error("AppendCrc: no room for the CRC after the frame");
    const std::uint16_t crc = Crc16(buffer.first(length));
    buffer[length] = static_cast<std::uint8_t>(crc & 0xFF);
    buffer[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    return length + 2;
}

void AppendCrc(std::vector<std::uint8_t>& frame)
{
    const std::size_t length = frame.size();
    frame.resize(length + 2);
    AppendCrc(frame, length);
}

bool CrcIntact(std::span<const std::uint8_t> frame) noexcept
{
    // FF FF alone passes, being the CRC of no bytes.
    return frame.size() >= 2 && Crc16(frame) == 0;
}

} // namespace olvenor
