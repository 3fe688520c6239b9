#pragma once

#include <string>
#include <string_view>

namespace olvenor {

// The number forms the operator types and reads; the separator is the locale's decimal
// separator (UTF-8, usually "," or ".").
// Throws Error("'<text>' is not a valid floating point value") or Error("Floating point overflow").
double TextToValue(std::string_view text, std::string_view decimalSeparator);

// General format, 15 significant digits, exponent form below 0.0001 ("1E-5").
std::string ValueToText(double value, std::string_view decimalSeparator);

} // namespace olvenor
