/*
 * Maps detector faults to the names used in commands and back, through one table indexed by the
 * enum's value.
 */
#include "sim/detector_fault.h"

#include <array>
#include <string>

namespace olvenor::sim {

namespace {

// The order must be that of DetectorFault: the position is both the enum value and the bit in
// DetectorFaults.
constexpr std::array<std::string_view, kDetectorFaultCount> kNames = {
    "open", "stuck-reading", "stuck-alarm", "silent", "slow"};

} // namespace

std::string_view FaultName(DetectorFault fault)
{
    return kNames[static_cast<std::size_t>(fault)];
}

std::optional<DetectorFault> FaultNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<DetectorFault>(i);
    return std::nullopt;
}

std::string FaultList(const DetectorFaults& faults)
{
    std::string list;
    // Names come out in enum order, not in the order the faults were switched on.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (faults.test(i))
            list += (list.empty() ? "" : ", ") + std::string(kNames[i]);
    return list.empty() ? "нет" : list;
}

} // namespace olvenor::sim
