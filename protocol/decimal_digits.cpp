/*
 * Turns a finite double into its full decimal digits, in fixed or scientific form, and rounds such
 * digit strings in decimal. Both expansions drop the sign, so a caller has to take it from the
 * value itself. RoundHalfUp works on the text alone and leaves any change of exponent to its
 * caller.
 */
#include "protocol/decimal_digits.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace olvenor {

namespace {

// A double has at most 1074 decimals and 767 significant digits, and below 2^1024 it has at most
// 309 integer digits; these precisions print every such value exactly.
constexpr int kExactFixedDecimals = 1074;
constexpr int kExactSignificantDigits = 767;

void RequireFinite(double value)
{
    // to_chars would write an infinity or a NaN as a word, which has no point or exponent to split
    // at.
    if (!std::isfinite(value))
        throw std::invalid_argument("exact decimal digits of a value that is not finite");
}

} // namespace

FixedDigits ExactFixed(double value)
{
    RequireFinite(value);
    std::array<char, 1 + 309 + 1 + kExactFixedDecimals + 8> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                      std::chars_format::fixed, kExactFixedDecimals);
    if (result.ec != std::errc())
        throw std::logic_error("exact fixed-point text does not fit");

    const std::string_view text(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
    // With a precision above zero the point is always there: -2.5 splits into "2" and "5" followed
    // by 1073 zeros.
    const std::size_t point = text.find('.');
    return {std::string(text.substr(0, point)), std::string(text.substr(point + 1))};
}

ScientificDigits ExactScientific(double value)
{
    RequireFinite(value);
    // Zero has no non-zero first digit to scale by.
    if (value == 0)
        throw std::invalid_argument("scientific digits of zero");
    std::array<char, 1 + 1 + kExactSignificantDigits + 8> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                      std::chars_format::scientific, kExactSignificantDigits - 1);
    if (result.ec != std::errc())
        throw std::logic_error("exact scientific text does not fit");

    // d.ddd...e±xx
    const std::string_view text(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
    const std::size_t mark = text.find('e');
    ScientificDigits out;
    out.digits.reserve(mark);
    out.digits.push_back(text[0]);
    // Skips the point at index 1: 1234.5 prints as 1.2345000...e+03 and gives "12345000..." with
    // exponent 3.
    out.digits.append(text.substr(2, mark - 2));
    // from_chars takes a minus sign but stops at a plus, so the plus is stepped over.
    const std::string_view exponent = text.substr(text[mark + 1] == '+' ? mark + 2 : mark + 1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    return out;
}

bool RoundHalfUp(std::string& digits, std::size_t keep)
{
    if (digits.size() <= keep)
        return false;
    // The first dropped digit decides alone, since those after it cannot change a half-up result.
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (!up)
        return false;
    // The carry turns trailing nines into zeros: "1996" kept to 3 gives "200" and false, "9995"
    // gives "1000" and true.
    for (std::size_t i = keep; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return true;
}

} // namespace olvenor
