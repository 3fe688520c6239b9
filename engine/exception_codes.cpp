/*
 * Turns an exception code byte into the texts people read: a linear search finds the meaning, and
 * the longer texts join it to the hex form.
 */
#include "engine/exception_codes.h"

namespace olvenor {

std::string_view MeaningOf(std::uint8_t code)
{
    for (const ExceptionMeaning& known : kExceptionMeanings)
        if (known.code == code)
            return known.meaning;
    return kUnknownExceptionMeaning;
}

std::string ExceptionCodeHex(std::uint8_t code)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    // The braces list two characters: 0x0B picks index 0, then 11.
    return {kDigits[code >> 4], kDigits[code & 0x0F]};
}

std::string ExceptionText(std::uint8_t code)
{
    return ExceptionCodeHex(code) + ": " + std::string(MeaningOf(code));
}

std::string RefusalText(std::uint8_t code)
{
    return "отказ датчика: " + ExceptionCodeHex(code) + " (" + std::string(MeaningOf(code)) + ")";
}

} // namespace olvenor
