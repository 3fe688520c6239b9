// Any four bytes from the line decode to the exact decimal their nibbles spell, or fail with the
// integer error naming that digit text; whatever decodes within six digits encodes back to the
// same number; any double either encodes within range or is refused.

#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "protocol/value_text.h"
#include "testing/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

std::string Hex(const olvenor::BcdValue& v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", v.bytes[0], v.bytes[1], v.bytes[2],
                  v.bytes[3]);
    return text;
}

void CheckDecode(const olvenor::BcdValue& value)
{
    std::string refusal;
    const std::string exact =
        olvenor::testing::ShownPackedDecimal(value.bytes.data(), ",", refusal);

    double decoded = 0;
    try {
        decoded = olvenor::BcdToFloat(value);
    } catch (const olvenor::Error& e) {
        if (refusal.empty())
            Fail("a 32-bit digit text was refused", Hex(value));
        if (e.what() != refusal)
            Fail("wrong refusal", Hex(value) + " -> " + e.what());
        return;
    }
    if (!refusal.empty())
        Fail("a digit text beyond 32 bits decoded", Hex(value));

    const std::string shown = olvenor::ValueToText(decoded, ",");
    if (shown != exact)
        Fail("decoded value is not shown as the exact decimal",
             Hex(value) + " -> " + shown + ", expected " + exact);

    // Up to six digits and six places is what the encoder can carry: it must carry it exactly.
    const bool sixDigits = std::all_of(value.bytes.begin() + 1, value.bytes.end(),
                                       [](auto b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; });
    const int places = value.bytes[0] & 0x0F;
    if (sixDigits && (places <= 6 || places >= 10)) {
        const olvenor::BcdValue again = olvenor::FloatToBcd(decoded);
        const std::string back = olvenor::ValueToText(olvenor::BcdToFloat(again), ",");
        if (back != exact)
            Fail("re-encoding changed the value", Hex(value) + " -> " + Hex(again) + " = " + back);
    }
}

void CheckEncode(double x)
{
    olvenor::BcdValue value;
    try {
        value = olvenor::FloatToBcd(x, ",");
    } catch (const olvenor::Error& e) {
        // Refused only when not finite or when it cannot be sent in six digits.
        if (std::isfinite(x) && std::fabs(x) < 999999.99999999)
            Fail("an encodable value was refused", std::to_string(x) + ": " + e.what());
        if (std::string(e.what()).find("999999,99999999") == std::string::npos)
            Fail("refusal does not name the range", e.what());
        return;
    }
    if (!std::isfinite(x) || std::fabs(x) >= 1e6)
        Fail("an unsendable value was encoded", std::to_string(x) + " -> " + Hex(value));
    const int places = value.bytes[0] & 0x0F;
    if ((value.bytes[0] & 0x70) != 0 || places > 6)
        Fail("reserved bits or places out of range", Hex(value));
    for (int i = 1; i < 4; ++i)
        if ((value.bytes[i] >> 4) > 9 || (value.bytes[i] & 0x0F) > 9)
            Fail("a nibble above 9 was sent", Hex(value));
    const double decoded = olvenor::BcdToFloat(value);
    if (x != 0 && std::signbit(decoded) != std::signbit(x) && decoded != 0)
        Fail("the sign was lost", Hex(value));
    // Cut after six significant digits, rounded at the eighth decimal: never off by more than
    // one unit of the last digit kept.
    const double unit = std::pow(10.0, -places);
    if (std::fabs(decoded - x) > unit * (1 + 1e-9) + 1e-8)
        Fail("encoded value too far off", std::to_string(x) + " -> " + Hex(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    olvenor::BcdValue value;
    std::memcpy(value.bytes.data(), data, 4);
    CheckDecode(value);
    if (size >= 12) {
        double x;
        std::memcpy(&x, data + 4, sizeof x);
        CheckEncode(x);
    }
    return 0;
}
