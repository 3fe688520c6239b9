#pragma once

// The window's number text of n x 10^-places, built from the integers alone: 15 significant
// digits are never needed here, so the text is the exact decimal, fixed-point from 0.0001 up,
// else "dE-x".

#include <cstdint>
#include <string>
#include <string_view>

namespace olvenor::testing {

inline std::string DecimalText(long long n, int places, std::string_view separator)
{
    if (n == 0)
        return "0";
    const std::string sign = n < 0 ? "-" : "";
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Power of ten of the first digit.
    const int exponent = static_cast<int>(digits.size()) - 1 - places;
    digits.erase(digits.find_last_not_of('0') + 1);

    const std::string sep(separator);
    if (exponent < -4) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1)
            text += sep + digits.substr(1);
        return text + "E" + std::to_string(exponent);
    }
    if (exponent < 0)
        return sign + "0" + sep + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
               digits;
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits)
        return sign + digits + std::string(integerDigits - digits.size(), '0');
    return sign + digits.substr(0, integerDigits) + sep + digits.substr(integerDigits);
}

// What the window shows for four value bytes from a reply, or the refusal (empty text, error
// set) when nibbles above 9 push the digit text beyond 32 bits: each nibble is written as its
// number ("10" to "15"), the sign in front, and places 10 to 15 count as none.
inline std::string ShownPackedDecimal(const std::uint8_t* bytes, std::string_view separator,
                                      std::string& error)
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int places = bytes[0] & 0x0F;
    std::string digits;
    for (int i = 1; i < 4; ++i)
        digits += std::to_string(bytes[i] >> 4) + std::to_string(bytes[i] & 0x0F);
    const long long magnitude = std::stoll(digits); // at most twelve digits
    const long long n = negative ? -magnitude : magnitude;
    if (n < -2147483648LL || n > 2147483647LL) {
        error = "'" + std::string(negative ? "-" : "") + digits + "' is not a valid integer value";
        return {};
    }
    error.clear();
    return DecimalText(n, places <= 9 ? places : 0, separator);
}

} // namespace olvenor::testing
