#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olvenor::sim {

// Numbers as the simulator's options and commands take them: 42,8 as the window writes it, or
// 42.8; nullopt for anything else, infinities and NaN included.
std::optional<double> ParseReal(std::string_view text);

// Decimal, or hexadecimal after 0x; nullopt outside low..high.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high);

// A value for the line log: at most `decimals` places, no trailing zeros, a decimal comma.
std::string NumberText(double value, int decimals = 3);

// Text for a message, with control characters and bytes that are not UTF-8 shown as \r, \t,
// \xNN: a message never carries them to the terminal.
std::string Escaped(std::string_view text);
// The same in quotes: «...».
std::string Quoted(std::string_view text);

// Whether the text holds a control character (below 0x20, or DEL).
bool HoldsControlCharacter(std::string_view text);

} // namespace olvenor::sim
