// Whatever an operator types into a value field, with a comma or a point locale: it is read as
// the number the accepted grammar says, or refused with the message naming the text; what the
// window writes back reads again as the same number.

#include "protocol/error.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, const std::string& detail = {})
{
    std::fprintf(stderr, "%s: '%.*s' %s\n", what, static_cast<int>(text.size()), text.data(),
                 detail.c_str());
    std::abort();
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The accepted form, written out once more: blanks, sign, digits with at most one separator
// (a digit or the separator at least), an exponent whose digits may be missing, blanks. On a
// match, the same number in the C library's own notation.
bool Normalise(std::string_view text, std::string_view separator, std::string& number)
{
    std::size_t i = 0;
    const auto spaces = [&] {
        while (i < text.size() && text[i] == ' ')
            ++i;
    };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        return std::string(text.substr(from, i - from));
    };
    spaces();
    number.clear();
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number += text[i++];
    const std::string integer = digits();
    bool point = false;
    std::string fraction;
    if (text.substr(i).starts_with(separator)) {
        point = true;
        i += separator.size();
        fraction = digits();
    }
    if (integer.empty() && !point)
        return false;
    number += (integer.empty() ? "0" : integer) + "." + fraction + "e";
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            number += text[i++];
        const std::string exponent = digits();
        number += exponent.empty() ? "0" : exponent; // "E" alone is exponent 0
    } else {
        number += "0";
    }
    spaces();
    return i == text.size();
}

void Check(std::string_view text, std::string_view separator)
{
    std::string number;
    const bool accepted = Normalise(text, separator, number);
    double expected = 0;
    bool overflow = false;
    if (accepted) {
        expected = std::strtod(number.c_str(), nullptr);
        overflow = std::isinf(expected);
    }

    double value = 0;
    try {
        value = olvenor::TextToValue(text, separator);
    } catch (const olvenor::Error& e) {
        const std::string message = e.what();
        if (!accepted) {
            // The message carries the text as typed; what() ends at a NUL inside it.
            const std::string full =
                "'" + std::string(text) + "' is not a valid floating point value";
            if (message != full.c_str())
                Fail("wrong refusal", text, message);
            return;
        }
        if (!overflow)
            Fail("a well-formed number was refused", text, message);
        if (message != "Floating point overflow")
            Fail("overflow reported wrongly", text, message);
        return;
    }
    if (!accepted)
        Fail("malformed text accepted", text);
    if (overflow)
        Fail("a number beyond a double was accepted", text);
    if (value != expected || std::signbit(value) != std::signbit(expected))
        Fail("read as another number", text, std::to_string(value) + " vs " + number);

    // The window's own text for it reads back within its fifteen digits.
    const std::string shown = olvenor::ValueToText(value, separator);
    double again = 0;
    try {
        again = olvenor::TextToValue(shown, separator);
    } catch (const olvenor::Error&) {
        Fail("a shown number does not read back", text, shown);
    }
    // Subnormals carry fewer digits: one step of the smallest double is also within reach.
    if (std::fabs(again - value) > std::max(std::fabs(value) * 1e-14, 1e-323))
        Fail("a shown number reads back as another", text, shown);
    if (value == 0 && shown != "0")
        Fail("zero shown otherwise", text, shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check(text, ",");
    Check(text, ".");
    return 0;
}
