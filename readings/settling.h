#pragma once

#include "readings/reading_store.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace olvenor {

// When a reading counts as settled: over the last windowSeconds, every value lies within
// ±relativeTolerance of their mean or within ±absoluteTolerance (% НКПР), whichever is wider.
struct SettlingRule {
    double windowSeconds = 20;
    double relativeTolerance = 0.01; // a fraction of the mean: 0.01 is ±1 %
    double absoluteTolerance = 0.1;  // % НКПР
    // Points further apart than this, or a last point older than this, mean the reading was not
    // followed in between (polling off, the tool busy): as a gap.
    double maxSpacingSeconds = 5;
};

enum class Settling {
    TooFewData, // not yet known: fewer than two readings, or not followed for a whole window
    Settled,
    Changing,
};

struct SettlingVerdict {
    Settling state = Settling::TooFewData;
    double change = 0;      // Changing: the last value judged minus the first, % НКПР
    double spanSeconds = 0; // Changing: the time that change took (see JudgeSettling)
    std::size_t points = 0; // how many readings were judged
    friend bool operator==(const SettlingVerdict&, const SettlingVerdict&) = default;
};

// Judges the readings of the store at the time nowMs (milliseconds since the epoch).
//
// The readings judged are those of the last unbroken stretch that lie in [nowMs - window, nowMs].
// A stretch is broken by a gap and by two readings (or the last reading and nowMs) more than
// maxSpacingSeconds apart: after a lost reply the judgement starts over, so a reading is never
// called settled across a link that was down, however alike the values on both sides are.
//
// - Settled: the stretch reaches back to the start of the window (its first reading is at or
//   before nowMs - window), and every judged value is within the band around their mean.
// - Changing: at least two readings judged and one of them outside the band. change is the last
//   judged value minus the first; spanSeconds is the window when the stretch covers it, else the
//   time from the first judged reading to the last (a reading that moves is reported as moving
//   even before a whole window has been followed).
// - TooFewData: otherwise (no reading, one reading, a stretch shorter than the window with every
//   value inside the band, the last reading too old).
SettlingVerdict JudgeSettling(const ReadingStore& store, std::int64_t nowMs,
                              const SettlingRule& rule);

// The line the operator reads: "Показание установилось", "Показание меняется: +0,35 за 20 с"
// (the sign always shown, two decimals, the given decimal separator), "Недостаточно данных".
std::string SettlingText(const SettlingVerdict& verdict, std::string_view decimalSeparator);

} // namespace olvenor
