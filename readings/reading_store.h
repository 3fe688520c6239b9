#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace olvenor {

// The detector's alarm status as its status reply reports it; Unknown until that reply is read.
enum class ReadingStatus : std::uint8_t { Unknown, Normal, Threshold1, Threshold2, Break };

// One point of the concentration record. A gap (a data request that got no answer or a bad one)
// is a point whose value is NaN, so that a plot breaks its line there.
struct Reading {
    std::int64_t timeMs = 0; // milliseconds since the epoch (UTC)
    double value = 0;        // % НКПР; NaN for a gap
    ReadingStatus status = ReadingStatus::Unknown;

    bool IsGap() const { return value != value; }
};

// A stretch of points with one status, from `first` up to the next run's first point.
struct StatusRun {
    std::size_t first = 0;
    ReadingStatus status = ReadingStatus::Unknown;
};

// Every concentration of a run, in time order, in 16 bytes a point: a week of polling every
// 0.8 s (about 760 000 points; 1.5 million at twice that rate) takes 12 to 24 MB.
//
// A point is the time shifted left by 8 bits with the status in the low byte (8 bytes), and the
// value (8 bytes). The points live in a std::deque, which grows by fixed blocks: appending never
// copies what is stored (no reallocation pause at a million points) and leaves no spare capacity
// beyond one block. The status also goes into a short list of runs, one entry per change, so a
// plot can colour a million points by walking a handful of runs.
//
// Only appends: an index, once given out, names the same point for the life of the store.
// No clock, no I/O: the caller passes every time in.
class ReadingStore {
public:
    // Times beyond this magnitude (about a million years from 1970) are clamped to it.
    static constexpr std::int64_t kTimeLimitMs = (std::int64_t{1} << 55) - 1;

    // Appends a reading taken at timeMs. The store stays in time order: a time earlier than the
    // last point's (the wall clock set back) is stored as the last point's time. A value that is
    // not finite is stored as a gap. The point's status is Unknown until SetLastStatus.
    void AddValue(std::int64_t timeMs, double value);

    // Appends a gap: at timeMs the reading was lost (no reply, a bad reply). Its status is Unknown.
    void AddGap(std::int64_t timeMs);

    // Gives the last point the status read for it. Does nothing when the store is empty or the
    // last point is a gap (a status without a reading belongs to no point).
    void SetLastStatus(ReadingStatus status);

    std::size_t Size() const { return points_.size(); }
    bool Empty() const { return points_.empty(); }

    // The point at index (< Size()).
    Reading At(std::size_t index) const;
    std::int64_t TimeAt(std::size_t index) const { return TimeOf(points_[index]); }
    double ValueAt(std::size_t index) const { return points_[index].value; }

    // The first index whose time is at or after timeMs (Size() if none).
    std::size_t FirstAtOrAfter(std::int64_t timeMs) const;
    // The first index whose time is after timeMs (Size() if none).
    std::size_t FirstAfter(std::int64_t timeMs) const;

    // Calls visit(const Reading&) for each point with index in [first, last), in order.
    template <class Visit> void ForEach(std::size_t first, std::size_t last, Visit&& visit) const
    {
        if (last > points_.size())
            last = points_.size();
        for (auto it = points_.begin() + static_cast<std::ptrdiff_t>(first),
                  end = points_.begin() + static_cast<std::ptrdiff_t>(last);
             it < end; ++it)
            visit(Decode(*it));
    }

    // The status runs in order; the first starts at index 0. Empty while the store is.
    const std::vector<StatusRun>& StatusRuns() const { return runs_; }

    // The index into StatusRuns() of the run holding the point at index (< Size()).
    std::size_t RunOf(std::size_t index) const;

private:
    struct Packed {
        std::uint64_t timeAndStatus;
        double value;
    };
    static_assert(sizeof(Packed) == 16);

    static std::int64_t TimeOf(const Packed& point)
    {
        return static_cast<std::int64_t>(point.timeAndStatus) >> 8;
    }
    static Reading Decode(const Packed& point);
    void Append(std::int64_t timeMs, double value);
    void NoteStatus(std::size_t index, ReadingStatus status);

    std::deque<Packed> points_;
    std::vector<StatusRun> runs_;
};

} // namespace olvenor
