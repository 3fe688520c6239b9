/*
 * Works out where a frame ends from its header bytes alone, and checks the closing CRC.
 */
#include "protocol/frame_lengths.h"

#include "protocol/crc.h"

namespace olvenor {

std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    switch (bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        return 8;
    case 0x0F:
    case 0x10:
        if (bytes.size() < 7)
            return std::nullopt;
        // Seven bytes up to the byte count, then the data and two of CRC: a count of 4 gives 13.
        return 9 + std::size_t(bytes[6]);
    default:
        return std::nullopt;
    }
}

std::size_t ReplyLengthFor(std::span<const std::uint8_t> request)
{
    if (request.size() < 6)
        return 0;
    const std::size_t count = std::size_t(request[4]) << 8 | request[5];
    switch (request[1]) {
    case 0x01:
    case 0x02:
        // Bits are packed eight to a byte, so 10 of them take 2 data bytes, a reply of 7.
        return 5 + (count + 7) / 8;
    case 0x03:
    case 0x04:
        return 5 + 2 * count;
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

bool CrcCloses(std::span<const std::uint8_t> frame)
{
    return frame.size() >= 4 && CrcIntact(frame);
}

} // namespace olvenor
