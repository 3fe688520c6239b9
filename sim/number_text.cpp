/*
 * Turns typed text into checked numbers, writes numbers with a decimal comma, and makes arbitrary
 * bytes fit to show in a message. The two parsers take the whole text or nothing and answer
 * nullopt instead of throwing. Escaped walks the text one UTF-8 sequence at a time with
 * Utf8Length, and Quoted wraps its result. No state is kept between calls.
 */
#include "sim/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace olvenor::sim {

// from_chars ignores the locale and takes no leading space or plus sign, which is why the comma
// becomes a point first. It does accept "inf" and "nan", hence the isfinite check; "42,8x" fails
// because reading stops before the end.
std::optional<double> ParseReal(std::string_view text)
{
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');
    double value = 0;
    const char* end = copy.data() + copy.size();
    const auto [stop, error] = std::from_chars(copy.data(), end, value);
    if (copy.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> ParseInteger(std::string_view text, long long low, long long high)
{
    int base = 10;
    // A bare "0x" is too short for this branch: it is read as decimal, stops at the x and is
    // refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long long value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

std::string NumberText(double value, int decimals)
{
    if (!std::isfinite(value))
        return "—";
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    // Fixed notation of a huge value such as 1e100 does not fit the 64 characters and gives a
    // dash, like infinity or NaN.
    if (error != std::errc{})
        return "—";
    std::string text(buffer.data(), end);
    // Zeros are cut only after a point, so "100" keeps its own. With three places 42.8 goes from
    // "42.800" to "42.8", and 7 from "7.000" through "7." to "7".
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    // A small negative value such as -0.0001 is rounded to "-0.000" and cut to "-0"; the sign
    // would mean nothing.
    if (text == "-0")
        text = "0";
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

namespace {

// The length of the UTF-8 sequence starting the text, 0 when it is not one.
std::size_t Utf8Length(std::string_view text)
{
    // The text must not be empty; Escaped's loop condition sees to that.
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (byte < 0x80)
        return 1;
    if (byte >= 0xC2 && byte <= 0xDF)
        length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
        length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4)
        length = 4;
    else
        return 0;
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second > 0x9F) ||
        (byte == 0xF0 && second < 0x90) || (byte == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

} // namespace

std::string Escaped(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string quoted;
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        const std::size_t length = Utf8Length(text);
        if (length > 1 || (length == 1 && byte >= 0x20 && byte != 0x7F)) {
            quoted.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        if (byte == '\r')
            quoted += "\\r";
        else if (byte == '\n')
            quoted += "\\n";
        else if (byte == '\t')
            quoted += "\\t";
        else
            quoted += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
        // Only one byte is passed over, so a valid sequence right after a bad byte is still found
        // and kept.
        text.remove_prefix(1);
    }
    return quoted;
}

std::string Quoted(std::string_view text)
{
    return "«" + Escaped(text) + "»";
}

bool HoldsControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed and
        // would count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace olvenor::sim
