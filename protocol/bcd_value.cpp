#include "protocol/bcd_value.h"

#include "protocol/decimal_digits.h"
#include "protocol/error.h"
#include "protocol/value_text.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace olvenor {

namespace {

constexpr std::uint8_t kSignBit = 0x80;
constexpr std::size_t kDigitCount = 6;
constexpr std::size_t kRoundedDecimals = 8;

// The detector applies exactly these factors; 10 to 15 places are taken unscaled.
constexpr double kScale[16] = {1,         0.1,        0.01,        0.001, 0.0001, 0.00001, 0.000001,
                               0.0000001, 0.00000001, 0.000000001, 1,     1,      1,       1,
                               1,         1};

constexpr std::int64_t kInt32Min = -2147483648LL;
constexpr std::int64_t kInt32Max = 2147483647LL;

std::string NotAnInteger(const std::string& text)
{
    return "'" + text + "' is not a valid integer value";
}

std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Six digits with e from 0 to 6 reach just below a million; anything larger would go out with
// its scale lost.
constexpr std::string_view kOutOfRangeMessage =
    "Значение {value} нельзя передать прибору: допустимы значения от -{max} до {max}";

[[noreturn]] void RefuseValue(double value, std::string_view decimalSeparator)
{
    const std::string max = "999999" + std::string(decimalSeparator) + "99999999";
    std::string message = ReplaceAll(std::string(kOutOfRangeMessage), "{max}", max);
    message = ReplaceAll(std::move(message), "{value}", ValueToText(value, decimalSeparator));
    throw Error(message);
}

} // namespace

double BcdToFloat(const BcdValue& value)
{
    const bool negative = (value.bytes[0] & kSignBit) != 0;
    const unsigned places = value.bytes[0] & 0x0Fu;

    // A nibble above 9 is written as its two-digit number and shifts the nibbles before it up
    // by a decade, as the detector's own conversion does.
    std::string text = negative ? "-" : "";
    for (std::size_t i = 1; i < value.bytes.size(); ++i) {
        text += std::to_string(value.bytes[i] >> 4);
        text += std::to_string(value.bytes[i] & 0x0F);
    }

    std::int64_t magnitude = 0; // at most twelve digits
    for (char c : text)
        if (c != '-')
            magnitude = magnitude * 10 + (c - '0');
    const std::int64_t n = negative ? -magnitude : magnitude;
    if (n < kInt32Min || n > kInt32Max)
        throw Error(NotAnInteger(text));

    return static_cast<double>(n) * kScale[places];
}

BcdValue FloatToBcd(double value, std::string_view decimalSeparator)
{
    if (!std::isfinite(value))
        RefuseValue(value, decimalSeparator);

    // Rounded half up at the eighth decimal on the exact value; only then is the scale chosen,
    // so that 9.9999999999 becomes 10 with two integer digits.
    FixedDigits fixed = ExactFixed(value);
    std::string digits = fixed.integer + fixed.fraction;
    std::size_t integerDigits = fixed.integer.size();
    if (RoundHalfUp(digits, integerDigits + kRoundedDecimals))
        ++integerDigits;

    // Below 1 the integer digit is the single "0" (a carry turns it into "1").
    const bool belowOne = digits.front() == '0';
    if (!belowOne && integerDigits > kDigitCount)
        RefuseValue(value, decimalSeparator);

    const auto places =
        static_cast<std::uint8_t>(belowOne ? kDigitCount : kDigitCount - integerDigits);
    // Six significant places; the rest is cut off, not rounded.
    const std::string kept = digits.substr(belowOne ? 1 : 0, kDigitCount);
    const auto nibble = [&](std::size_t i) { return static_cast<std::uint8_t>(kept[i] - '0'); };

    BcdValue out;
    out.bytes[0] = static_cast<std::uint8_t>((value < 0 ? kSignBit : 0) | places);
    out.bytes[1] = static_cast<std::uint8_t>(nibble(0) << 4 | nibble(1));
    out.bytes[2] = static_cast<std::uint8_t>(nibble(2) << 4 | nibble(3));
    out.bytes[3] = static_cast<std::uint8_t>(nibble(4) << 4 | nibble(5));
    return out;
}

} // namespace olvenor
