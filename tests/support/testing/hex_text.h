#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace olvenor::testing {

// Upper-case hex, two digits a byte, with the separator between bytes.
std::string HexText(std::span<const std::uint8_t> bytes, std::string_view separator = "");

} // namespace olvenor::testing
