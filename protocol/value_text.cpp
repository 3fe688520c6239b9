#include "protocol/value_text.h"

#include "protocol/decimal_digits.h"
#include "protocol/error.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace olvenor {

namespace {

constexpr std::size_t kSignificantDigits = 15;
constexpr int kFixedFromExponent = -4;  // 0.0001
constexpr int kFixedBelowExponent = 15; // 1E15

// Saturated far beyond any double, so that an absurd exponent cannot overflow the arithmetic.
constexpr std::int64_t kExponentLimit = 1'000'000'000;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void NotAFloat(std::string_view text)
{
    throw Error("'" + std::string(text) + "' is not a valid floating point value");
}

} // namespace

double TextToValue(std::string_view text, std::string_view decimalSeparator)
{
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && text[i] == ' ')
            ++i;
    };
    const auto takeDigits = [&](std::string& into) {
        while (i < text.size() && IsDigit(text[i]))
            into.push_back(text[i++]);
    };

    skipSpaces();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    std::string integer;
    std::string fraction;
    takeDigits(integer);
    bool separator = false;
    if (!decimalSeparator.empty() && text.substr(i).starts_with(decimalSeparator)) {
        separator = true;
        i += decimalSeparator.size();
        takeDigits(fraction);
    }
    if (integer.empty() && !separator)
        NotAFloat(text);

    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        for (; i < text.size() && IsDigit(text[i]); ++i)
            if (exponent < kExponentLimit)
                exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent)
            exponent = -exponent;
    }
    skipSpaces();
    if (i != text.size())
        NotAFloat(text);

    std::string number = integer.empty() ? "0" : integer;
    if (!fraction.empty())
        number += "." + fraction;
    number += "e" + std::to_string(exponent);

    double magnitude = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), magnitude);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is an overflow.
        const std::string digits = integer + fraction;
        const std::size_t lead = digits.find_first_not_of('0');
        if (lead == std::string::npos)
            return negative ? -0.0 : 0.0;
        const auto decade =
            static_cast<std::int64_t>(integer.size()) - static_cast<std::int64_t>(lead) + exponent;
        if (decade > 0)
            throw Error("Floating point overflow");
        magnitude = 0;
    } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        NotAFloat(text);
    }
    return negative ? -magnitude : magnitude;
}

std::string ValueToText(double value, std::string_view decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0"; // negative zero too

    ScientificDigits sci = ExactScientific(value);
    // A carry past the front leaves a 1 and fifteen zeros; dropping the last zero restores 15
    // digits, and the exponent makes up for it.
    if (RoundHalfUp(sci.digits, kSignificantDigits)) {
        sci.digits.pop_back();
        ++sci.exponent;
    }
    // The first digit is never zero, so there is always a digit to find.
    const std::size_t last = sci.digits.find_last_not_of('0');
    std::string digits = sci.digits.substr(0, last + 1);

    std::string text = value < 0 ? "-" : "";
    const std::string separator(decimalSeparator);
    // Decided after rounding: 999999999999999.9 carries to exponent 15 and prints as 1E15.
    if (sci.exponent >= kFixedFromExponent && sci.exponent < kFixedBelowExponent) {
        if (sci.exponent < 0) {
            text += "0" + separator;
            // 0.00125 has exponent -3, so two zeros go between the separator and "125".
            text.append(static_cast<std::size_t>(-sci.exponent - 1), '0');
            text += digits;
        } else {
            const auto integerDigits = static_cast<std::size_t>(sci.exponent) + 1;
            // Gives back integer zeros trimmed above: 1200 has digits "12" and exponent 3, so it
            // is padded to four.
            if (digits.size() < integerDigits)
                digits.append(integerDigits - digits.size(), '0');
            text += digits.substr(0, integerDigits);
            if (digits.size() > integerDigits)
                text += separator + digits.substr(integerDigits);
        }
    } else {
        // A single digit goes without a separator, as in 1E-5; 0.00000015 becomes 1.5E-7 when the
        // separator is a point.
        text += digits.substr(0, 1);
        if (digits.size() > 1)
            text += separator + digits.substr(1);
        text += "E" + std::to_string(sci.exponent);
    }
    return text;
}

} // namespace olvenor
