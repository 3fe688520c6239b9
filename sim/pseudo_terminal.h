#pragma once

#include "sim/slave_hold.h"

#include <memory>
#include <string>

namespace olvenor::sim {

// A pseudo-terminal the simulator owns: the master, non-blocking, and its slave held raw (see
// SlaveHold), whose path a program opens.
struct PseudoTerminal {
    int master = -1;
    std::unique_ptr<SlaveHold> hold;
    std::string path;
};

// Throws std::runtime_error.
PseudoTerminal OpenPseudoTerminal(int baud);

} // namespace olvenor::sim
