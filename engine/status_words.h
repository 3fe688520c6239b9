#pragma once

#include "engine/replies.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace olvenor {

struct StatusColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const StatusColour&, const StatusColour&) = default;
};

// The detector's alarm status in words, as the window's status label, the traffic, the scan,
// the trend and olvenor-cli all say it, its key in machine-read records, and the colour the
// status label and the line overview show it in.
struct StatusWords {
    StatusKind kind;
    std::string_view word; // "НОРМА", "Превышен ПОРОГ 1"...
    std::string_view key;  // "normal", "threshold1"... (JSON and CSV)
    StatusColour colour;
};

inline constexpr std::array<StatusWords, 4> kStatusWords{{
    {StatusKind::SensorBreak, "Обрыв", "sensor_break", {255, 255, 0}},
    {StatusKind::Threshold2Exceeded, "Превышен ПОРОГ 2", "threshold2", {255, 0, 0}},
    {StatusKind::Threshold1Exceeded, "Превышен ПОРОГ 1", "threshold1", {255, 0, 0}},
    {StatusKind::Normal, "НОРМА", "normal", {0, 128, 0}},
}};

// Header-only, so that the trend module, which links none of the program's code, has it too.
constexpr const StatusWords& WordsOf(StatusKind kind)
{
    for (const StatusWords& words : kStatusWords)
        if (words.kind == kind)
            return words;
    return kStatusWords.back();
}

constexpr std::string_view StatusWord(StatusKind kind)
{
    return WordsOf(kind).word;
}

constexpr StatusColour ColourOf(StatusKind kind)
{
    return WordsOf(kind).colour;
}

} // namespace olvenor
