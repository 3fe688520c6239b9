#pragma once

#include "sim/detector_fault.h"

#include <optional>
#include <string>
#include <string_view>

namespace olvenor::sim {

enum class CommandKind {
    Gas,           // the gas at the sensor; the sensor follows with its response
    Air,           // clean air: gas 0
    Concentration, // gas and sensor at once
    T90,
    Sensitivity,
    ZeroOffset,
    Noise,
    Fault,
    State,
    Help,
};

// One line of the control channel, read: "gas 42.8", "17 fault stuck-alarm on".
struct ControlCommand {
    std::optional<int> address; // the detector it is for; none: every detector on the line
    CommandKind kind = CommandKind::State;
    double value = 0.0;
    DetectorFault fault = DetectorFault::Open;
    bool on = false;
};

struct ParsedCommand {
    std::optional<ControlCommand> command;
    std::string error; // when the line holds no command it can carry out; empty for a blank line
};

// Reads one line (without its line feed; a carriage return before it is taken for its end).
// Nothing but the text: no state, no I/O.
ParsedCommand ParseControlCommand(std::string_view line);

// The commands, one a line, for "help" and the error about an unknown one.
std::string_view ControlCommandHelp();

} // namespace olvenor::sim
