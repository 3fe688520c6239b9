/*
 * Decides whether the latest readings hold steady and puts the answer into words for the operator.
 * JudgeSettling walks the store backwards once, gathering the sum and the extremes, then compares
 * the extremes with a band around the mean. SettlingText needs nothing but the resulting verdict.
 * No state is kept between calls, so a later judgement starts again from the store.
 */
#include "readings/settling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace olvenor {

namespace {

std::int64_t Milliseconds(double seconds)
{
    // The upper bound keeps llround within 64 bits: 1e12 s becomes 1e15 ms. A negative setting
    // counts as zero.
    return std::llround(std::clamp(seconds, 0.0, 1e12) * 1000.0);
}

// printf's number with the operator's decimal separator in place of the point.
std::string WithSeparator(std::string text, std::string_view separator)
{
    const std::size_t point = text.find('.');
    if (point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

std::string Seconds(double seconds, std::string_view separator)
{
    char text[32];
    const double whole = std::round(seconds);
    // 20.03 is shown as "20" and 7.4 as "7.4". The floor of 1 keeps a span such as 0.02 s from
    // reading "0".
    if (std::fabs(seconds - whole) < 0.05)
        std::snprintf(text, sizeof text, "%.0f", std::max(whole, 1.0));
    else
        std::snprintf(text, sizeof text, "%.1f", seconds);
    return WithSeparator(text, separator);
}

} // namespace

SettlingVerdict JudgeSettling(const ReadingStore& store, std::int64_t nowMs,
                              const SettlingRule& rule)
{
    const std::int64_t windowStart = nowMs - Milliseconds(rule.windowSeconds);
    const std::int64_t maxSpacing = Milliseconds(rule.maxSpacingSeconds);

    // Walk back from the newest reading until the window's start or a break of the stretch.
    std::size_t count = 0;
    double sum = 0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    Reading first;
    Reading last;
    bool covered = false;
    std::int64_t newer = nowMs;
    for (std::size_t i = store.Size(); i-- > 0;) {
        const Reading reading = store.At(i);
        // Readings later than nowMs are passed over without ending the walk, so an earlier moment
        // can be judged too.
        if (reading.timeMs > nowMs)
            continue;
        // newer starts as nowMs, so the first pass tests the age of the latest reading and later
        // passes test the distance between neighbours.
        if (reading.IsGap() || newer - reading.timeMs > maxSpacing)
            break;
        newer = reading.timeMs;
        // With nowMs 100000 and a 20 s window, a reading at 79500 shows that the stretch reaches
        // back past 80000, but it stays out of the mean and the count.
        if (reading.timeMs < windowStart) {
            covered = true;
            break;
        }
        // The walk runs backwards: last is set once, from the newest reading, while first is
        // overwritten until it holds the oldest.
        if (count == 0)
            last = reading;
        first = reading;
        ++count;
        sum += reading.value;
        lowest = std::min(lowest, reading.value);
        highest = std::max(highest, reading.value);
        if (reading.timeMs == windowStart)
            covered = true;
    }

    SettlingVerdict verdict;
    verdict.points = count;
    if (count < 2)
        return verdict;

    const double mean = sum / double(count);
    // With the default rule a mean of 50 gives ±0.5 from the relative part; a mean of 5 would give
    // ±0.05, so the absolute ±0.1 applies.
    const double tolerance =
        std::max(rule.relativeTolerance * std::fabs(mean), rule.absoluteTolerance);
    // A value on the band's edge is inside it, whatever the last bit of the arithmetic says.
    const double slack = 1e-9 * std::max(1.0, std::fabs(mean));
    const bool inBand = highest - mean <= tolerance + slack && mean - lowest <= tolerance + slack;
    if (inBand) {
        verdict.state = covered ? Settling::Settled : Settling::TooFewData;
        return verdict;
    }
    verdict.state = Settling::Changing;
    verdict.change = last.value - first.value;
    verdict.spanSeconds =
        covered ? rule.windowSeconds : double(last.timeMs - first.timeMs) / 1000.0;
    return verdict;
}

std::string SettlingText(const SettlingVerdict& verdict, std::string_view decimalSeparator)
{
    switch (verdict.state) {
    case Settling::Settled:
        return "Показание установилось";
    case Settling::Changing: {
        // Rounded first, so that a change too small to show reads "+0,00", never "-0,00".
        double shown = std::round(verdict.change * 100.0) / 100.0;
        // A change of -0.004 rounds to negative zero, which compares equal to 0; the assignment
        // replaces it with positive zero.
        if (shown == 0)
            shown = 0;
        char change[48];
        std::snprintf(change, sizeof change, "%+.2f", shown);
        return "Показание меняется: " + WithSeparator(change, decimalSeparator) + " за " +
               Seconds(verdict.spanSeconds, decimalSeparator) + " с";
    }
    case Settling::TooFewData:
        break;
    }
    return "Недостаточно данных";
}

} // namespace olvenor
