#include "readings/reading_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace olvenor {

Reading ReadingStore::Decode(const Packed& point)
{
    return {TimeOf(point), point.value, static_cast<ReadingStatus>(point.timeAndStatus & 0xFF)};
}

void ReadingStore::Append(std::int64_t timeMs, double value)
{
    // The clamp comes before the packing: a magnitude below 2^55 can be shifted left by 8 without
    // losing a significant bit.
    timeMs = std::clamp(timeMs, -kTimeLimitMs, kTimeLimitMs);
    if (!points_.empty())
        timeMs = std::max(timeMs, TimeOf(points_.back()));
    // Two's complement shift: the sign survives the round trip through the unsigned word.
    const auto word = static_cast<std::uint64_t>(timeMs) << 8 |
                      static_cast<std::uint64_t>(ReadingStatus::Unknown);
    points_.push_back({word, value});
    NoteStatus(points_.size() - 1, ReadingStatus::Unknown);
}

void ReadingStore::AddValue(std::int64_t timeMs, double value)
{
    Append(timeMs, std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN());
}

void ReadingStore::AddGap(std::int64_t timeMs)
{
    Append(timeMs, std::numeric_limits<double>::quiet_NaN());
}

void ReadingStore::SetLastStatus(ReadingStatus status)
{
    if (points_.empty() || std::isnan(points_.back().value))
        return;
    Packed& last = points_.back();
    last.timeAndStatus =
        (last.timeAndStatus & ~std::uint64_t{0xFF}) | static_cast<std::uint64_t>(status);
    NoteStatus(points_.size() - 1, status);
}

// Keeps the runs true after the point at index (always the last one) took this status.
void ReadingStore::NoteStatus(std::size_t index, ReadingStatus status)
{
    // With run {0, Normal} and a new point 5, Append opens {5, Unknown}. SetLastStatus(Normal)
    // rewrites that run, finds it equal to the one before and drops it; Break would leave {5,
    // Break} standing.
    if (!runs_.empty() && runs_.back().first == index) {
        runs_.back().status = status;
        // The point went back to the status before it: the runs join again.
        if (runs_.size() > 1 && runs_[runs_.size() - 2].status == status)
            runs_.pop_back();
        return;
    }
    if (runs_.empty() || runs_.back().status != status)
        runs_.push_back({index, status});
}

Reading ReadingStore::At(std::size_t index) const
{
    return Decode(points_[index]);
}

std::size_t ReadingStore::FirstAtOrAfter(std::int64_t timeMs) const
{
    const auto it = std::partition_point(points_.begin(), points_.end(),
                                         [&](const Packed& p) { return TimeOf(p) < timeMs; });
    return static_cast<std::size_t>(it - points_.begin());
}

std::size_t ReadingStore::FirstAfter(std::int64_t timeMs) const
{
    const auto it = std::partition_point(points_.begin(), points_.end(),
                                         [&](const Packed& p) { return TimeOf(p) <= timeMs; });
    return static_cast<std::size_t>(it - points_.begin());
}

std::size_t ReadingStore::RunOf(std::size_t index) const
{
    // With runs starting at 0, 5 and 9, index 7 gives partition point 2, so run 1. An empty store
    // has no run to step back to.
    const auto it = std::partition_point(runs_.begin(), runs_.end(),
                                         [&](const StatusRun& r) { return r.first <= index; });
    return static_cast<std::size_t>(it - runs_.begin()) - 1;
}

} // namespace olvenor
