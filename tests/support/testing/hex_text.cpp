/*
 * Writes bytes as hex text through a digit table, in one pass.
 */
#include "testing/hex_text.h"

namespace olvenor::testing {

std::string HexText(std::span<const std::uint8_t> bytes, std::string_view separator)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += separator;
        // The high half comes first: 0x2F gives '2', then 'F'.
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace olvenor::testing
