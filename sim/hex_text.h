#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvenor::sim {

// "01 03 00 00" as the line log and the command line write bytes.
std::string HexText(std::span<const std::uint8_t> bytes);

// Reads "00 FF FF FF", "00FFFFFF" or "00:ff:ff:ff"; nullopt for anything that is not whole
// pairs of hexadecimal digits.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

} // namespace olvenor::sim
