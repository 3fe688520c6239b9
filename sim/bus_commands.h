#pragma once

#include "sim/bus.h"
#include "sim/control_command.h"

#include <string>
#include <vector>

namespace olvenor::sim {

struct CommandOutcome {
    bool done = false;              // false: nothing was changed
    std::vector<std::string> lines; // the answer, for the line log
};

// Carries a command out on the detectors it names (every one without an address) at now.
CommandOutcome CarryOut(DetectorBus& bus, const ControlCommand& command, Moment now);

// "адрес 17: газ 42,8 % НКПР, сенсор 40,1, показание 38,5; ..." for the state command.
std::string DetectorState(const Detector& detector);

} // namespace olvenor::sim
