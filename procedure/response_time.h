#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace olvenor {

struct TimedValue {
    std::int64_t timeMs = 0;
    double value = 0;
};

// t(x) of a step response: from the mark (the step of the gas at the inlet) to the reading
// reaching `fraction` of the way from `baseline` to `settled`, in seconds. The crossing is
// placed between the two readings it lies between, on a straight line, so that it is found to
// well under the readings' spacing. Readings before the mark are not looked at. A fall (settled
// below baseline) is measured the same way. Nothing when the readings never get there, or the
// step is nil.
std::optional<double> ResponseTime(std::span<const TimedValue> readings, std::int64_t markMs,
                                   double baseline, double settled, double fraction);

} // namespace olvenor
