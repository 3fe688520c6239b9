#pragma once

#include "engine/replies.h"

#include <array>
#include <string_view>

namespace olvenor {

// The detector's alarm status in words, as the window's status label, the traffic, the scan,
// the trend and olvenor-cli all say it, and its key in machine-read records.
struct StatusWords {
    StatusKind kind;
    std::string_view word; // "НОРМА", "Превышен ПОРОГ 1"...
    std::string_view key;  // "normal", "threshold1"... (JSON and CSV)
};

inline constexpr std::array<StatusWords, 4> kStatusWords{{
    {StatusKind::SensorBreak, "Обрыв", "sensor_break"},
    {StatusKind::Threshold2Exceeded, "Превышен ПОРОГ 2", "threshold2"},
    {StatusKind::Threshold1Exceeded, "Превышен ПОРОГ 1", "threshold1"},
    {StatusKind::Normal, "НОРМА", "normal"},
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

} // namespace olvenor
