#pragma once

#include <bitset>
#include <optional>
#include <string_view>

namespace olvenor::sim {

// What can be wrong with a detector, switched on and off while it runs.
enum class DetectorFault {
    Open,         // the sensor's circuit is broken: the status says so (bit 2)
    StuckReading, // the reading stays where it was and no longer follows the gas
    StuckAlarm,   // the status never reports a threshold
    Silent,       // requests are taken and never answered
    Slow,         // the sensor responds slower: its t90 multiplied
};
inline constexpr int kDetectorFaultCount = 5;
using DetectorFaults = std::bitset<kDetectorFaultCount>;

// "open", "stuck-reading", "stuck-alarm", "silent", "slow".
std::string_view FaultName(DetectorFault fault);
std::optional<DetectorFault> FaultNamed(std::string_view name);
// "open, stuck-alarm", or "нет".
std::string FaultList(const DetectorFaults& faults);

} // namespace olvenor::sim
