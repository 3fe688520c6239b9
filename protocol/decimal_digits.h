#pragma once

#include <cstddef>
#include <string>

namespace olvenor {

// Exact decimal expansions of finite doubles, so that rounding happens once, in decimal, the way
// an operator reads the number, and never in binary on the way.

// |value| = integer.fraction, with no digit dropped (the fraction may be long).
struct FixedDigits {
    std::string integer; // "0" below 1, otherwise no leading zeros
    std::string fraction;
};
FixedDigits ExactFixed(double value);

// |value| = d.ddd... x 10^exponent, first digit non-zero; value must not be zero.
struct ScientificDigits {
    std::string digits;
    int exponent = 0;
};
ScientificDigits ExactScientific(double value);

// Rounds a digit string half up to its first `keep` digits. Returns true when the carry ran out
// past the first digit: the result then has one more digit, a leading "1".
bool RoundHalfUp(std::string& digits, std::size_t keep);

} // namespace olvenor
