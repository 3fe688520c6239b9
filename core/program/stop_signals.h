#pragma once

#include <functional>

namespace olvenor {

// Calls stop on the thread that runs the event loop, with the signal's number, when the program
// is asked to end by a signal (SIGINT, SIGTERM, SIGHUP), so that it ends as if it were closed: a
// port left open by a killed program stays in exclusive mode on a pseudo-terminal and cannot be
// opened again. Once per signal received. Does nothing where there are no such signals.
void OnStopSignal(std::function<void(int signal)> stop);

} // namespace olvenor
