#pragma once

#include "sim/detector.h"
#include "sim/registers.h"
#include "sim/reply_faults.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace olvenor::sim {

struct SimOptions {
    std::string linkPath;   // a stable name for the pseudo-terminal
    std::string devicePath; // a real serial device instead of a pseudo-terminal
    int baud = 9600;
    bool pace = false;
    bool help = false;
    DetectorSettings detector;
    ValueOverrides overrides;
    FaultSettings faults;
};

struct ParsedOptions {
    std::optional<SimOptions> options;
    std::string error; // when options is empty
};

// The arguments after the program name.
ParsedOptions ParseOptions(std::span<const std::string_view> arguments);

std::string HelpText();

} // namespace olvenor::sim
