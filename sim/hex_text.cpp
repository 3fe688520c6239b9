/*
 * Converts between bytes and hexadecimal text. Parsing takes the text group by group between
 * separators and gives up at the first bad group, so a caller gets all the bytes or none; empty
 * text or separators alone give an empty list, not a failure.
 */
#include "sim/hex_text.h"

#include <charconv>

namespace olvenor::sim {

std::string HexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text)
{
    constexpr std::string_view kSeparators = " :,";
    std::vector<std::uint8_t> bytes;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(kSeparators);
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const std::string_view group = text.substr(0, text.find_first_of(kSeparators));
        text.remove_prefix(group.size());
        // Pairs can't span a separator: "0 1" is refused, not read as 01.
        if (group.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t at = 0; at < group.size(); at += 2) {
            std::uint8_t byte = 0;
            const char* end = group.data() + at + 2;
            const auto [stop, error] = std::from_chars(group.data() + at, end, byte, 16);
            // from_chars stops quietly at the first non-digit, so "1G" would pass as 1 without the
            // check on stop.
            if (error != std::errc{} || stop != end)
                return std::nullopt;
            bytes.push_back(byte);
        }
    }
    return bytes;
}

} // namespace olvenor::sim
