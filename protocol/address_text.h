#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace olvenor {

inline constexpr std::int32_t kMinAddress = 1;
inline constexpr std::int32_t kMaxAddress = 128;

// Whole-number text as the address field holds it: leading blanks, optional sign, decimal
// digits or hexadecimal after "$" or "0x"; nothing may follow; 32 bits. nullopt otherwise.
std::optional<std::int32_t> ParseAddressText(std::string_view text);

// The address a request goes to: the parsed text unclamped, or 1 when it does not parse.
std::int32_t AddressFromText(std::string_view text);

} // namespace olvenor
