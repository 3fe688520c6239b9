#pragma once

// Bytes as the line carries them: a frame closed by its CRC, and hex for messages.

#include "protocol/crc.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvenorfuzz {

inline void AppendCrc(std::vector<std::uint8_t>& bytes)
{
    const std::uint16_t crc = olvenor::Crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// Upper-case hex, two digits a byte, with the separator between bytes.
inline std::string HexText(std::span<const std::uint8_t> bytes, std::string_view separator = "")
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        if (i > 0)
            out += separator;
        out += two;
    }
    return out;
}

} // namespace olvenorfuzz
