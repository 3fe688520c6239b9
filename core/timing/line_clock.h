#pragma once

#include <chrono>
#include <cstdint>

namespace olvenor {

// The line's clock: microseconds of the system's monotonic clock, the same in every object that
// times what crosses the port (the traffic, a listening lease, the listener), so that their
// times can be set beside each other. It never runs backwards and ignores changes of the wall
// clock.
inline std::int64_t LineClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace olvenor
