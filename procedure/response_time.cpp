/*
 * Scans the readings once, in order, for the first at or past the target, and draws the line back
 * to the last usable one before it.
 */
#include "procedure/response_time.h"

#include <cmath>

namespace olvenor {

std::optional<double> ResponseTime(std::span<const TimedValue> readings, std::int64_t markMs,
                                   double baseline, double settled, double fraction)
{
    const double step = settled - baseline;
    if (!std::isfinite(step) || step == 0)
        return std::nullopt;
    // Along the step: 0 at the baseline, 1 at the settled value, whichever way it goes.
    const double target = fraction;
    const auto along = [&](double value) { return (value - baseline) / step; };
    std::optional<TimedValue> before;
    for (const TimedValue& reading : readings) {
        // A skipped reading does not become `before`, so the line runs across the gap it leaves.
        if (reading.timeMs < markMs || !std::isfinite(reading.value))
            continue;
        const double here = along(reading.value);
        if (here >= target) {
            // From 0 to 10 with fraction 0.9, readings of 8 at 1000 ms and 10 at 2000 ms cross at
            // 1500 ms.
            double crossedMs = double(reading.timeMs);
            if (before) {
                const double was = along(before->value);
                if (here > was)
                    crossedMs =
                        double(before->timeMs) +
                        (target - was) / (here - was) * double(reading.timeMs - before->timeMs);
            }
            return std::max(0.0, (crossedMs - double(markMs)) / 1000.0);
        }
        before = reading;
    }
    return std::nullopt;
}

} // namespace olvenor
