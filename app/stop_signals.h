#pragma once

#include <functional>

namespace olvenor {

// Calls stop on the user-interface thread when the program is asked to end by a signal (SIGINT,
// SIGTERM, SIGHUP), so that it ends as if its window were closed: a port left open by a killed
// program stays in exclusive mode on a pseudo-terminal and cannot be opened again. Does nothing
// where there are no such signals.
void OnStopSignal(std::function<void()> stop);

} // namespace olvenor
