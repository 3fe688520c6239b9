#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace olvenor {

// The detector's four-byte signed decimal: sign and exponent, then six packed digits.
struct BcdValue {
    std::array<std::uint8_t, 4> bytes{};
    friend bool operator==(const BcdValue&, const BcdValue&) = default;
};

// Throws Error("'<digit text>' is not a valid integer value") when nibbles above 9 push the
// digit text outside 32 bits.
double BcdToFloat(const BcdValue& value);

// Keeps six significant digits, cut off after the value is rounded half up at the eighth
// decimal. Throws Error, before anything could be sent, for a value that is not finite or whose
// rounded magnitude is 1 000 000 or more; the message names the value and the allowed range,
// written with decimalSeparator (the operator's locale).
BcdValue FloatToBcd(double value, std::string_view decimalSeparator = ",");

} // namespace olvenor
