#pragma once

#include "sim/detector.h"
#include "sim/registers.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olvenor::sim {

struct BusMemberSettings {
    DetectorSettings detector;
    ValueOverrides overrides;
};

// What the slaves on the line did with one request.
struct BusAnswer {
    std::vector<std::vector<std::uint8_t>> replies; // one per slave that answers, in line order
    std::vector<std::string> notes;                 // for the line log, in order
};

// The detectors on one line, each with its own state. Each takes the requests to its own address
// and to address 0; two of them may share an address (both answer, and the replies collide).
class DetectorBus {
public:
    DetectorBus(const std::vector<BusMemberSettings>& members, Moment start);

    // The current addresses in line order, repeats included.
    std::vector<int> addresses() const;

    // A request with an intact CRC, at the time it came.
    BusAnswer answer(std::span<const std::uint8_t> request, Moment now);

    std::size_t size() const { return members_.size(); }
    Detector& detector(std::size_t index) { return members_[index].detector; }
    const Detector& detector(std::size_t index) const { return members_[index].detector; }

private:
    struct Member {
        Detector detector;
        ValueOverrides overrides;
    };
    std::vector<Member> members_;
};

} // namespace olvenor::sim
