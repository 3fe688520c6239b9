#pragma once

#include "sim/bus.h"
#include "sim/detector.h"
#include "sim/registers.h"
#include "sim/reply_faults.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvenor::sim {

struct SimOptions {
    std::string linkPath;    // a stable name for the pseudo-terminal
    std::string devicePath;  // a real serial device instead of a pseudo-terminal
    std::string controlPath; // a FIFO for commands
    std::string tapPath;     // the link to the listening tap
    int baud = 9600;
    bool pace = false;
    bool help = false;
    bool version = false;
    std::vector<int> bus;      // the detectors' addresses on one line; empty: one detector
    DetectorSettings detector; // for every detector on the line
    ValueOverrides overrides;
    FaultSettings faults;

    // A detector's own value, "--threshold1 17=9": the option and its value after "17=".
    struct OwnValue {
        int address;
        std::string option;
        std::string value;
    };
    std::vector<OwnValue> ownValues;
};

struct ParsedOptions {
    std::optional<SimOptions> options;
    std::string error; // when options is empty: one line naming the option and its value
};

// The arguments after the program name, as bytes (UTF-8). A value that is refused is never
// replaced by a default: the whole command line is.
ParsedOptions ParseOptions(std::span<const std::string_view> arguments);

std::string HelpText();

// The detectors on the line with their own values, in the order of --bus.
std::vector<BusMemberSettings> BusMembers(const SimOptions& options);

} // namespace olvenor::sim
