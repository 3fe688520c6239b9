// Whatever stands in the address field: it reads as the whole number its text spells (decimal,
// or hexadecimal after "$" or "0x", as a 32-bit pattern), or not at all, and then the request
// goes to address 1.

#include "protocol/address_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The field's grammar once more, with the standard library's number reading underneath.
std::optional<std::int32_t> Expected(std::string_view text)
{
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    int base = 10;
    std::string_view rest = text.substr(i);
    if (rest.starts_with('$')) {
        base = 16;
        rest.remove_prefix(1);
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        rest.remove_prefix(2);
    }
    // Signs and blanks belong only in front; from_chars would not take them here anyway.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
    if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu)
            return std::nullopt;
        const auto pattern = static_cast<std::uint32_t>(negative ? 0u - magnitude : magnitude);
        return static_cast<std::int32_t>(pattern);
    }
    if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> parsed = olvenor::ParseAddressText(text);
    const std::optional<std::int32_t> expected = Expected(text);
    if (parsed != expected) {
        std::fprintf(stderr, "address text '%.*s': read %s, expected %s\n", static_cast<int>(size),
                     text.data(), parsed ? std::to_string(*parsed).c_str() : "nothing",
                     expected ? std::to_string(*expected).c_str() : "nothing");
        std::abort();
    }
    if (olvenor::AddressFromText(text) != expected.value_or(1)) {
        std::fprintf(stderr, "address text '%.*s' goes to the wrong address\n",
                     static_cast<int>(size), text.data());
        std::abort();
    }
    return 0;
}
