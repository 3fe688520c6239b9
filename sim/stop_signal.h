#pragma once

#include <chrono>

namespace olvenor::sim {

// SIGINT, SIGTERM and SIGHUP end the simulator: they mark the stop and wake every wait, so
// it can remove its link and close the line on the way out. One instance per process.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool requested() const;
    // Readable once a stop has been requested; for poll() beside the line.
    int fd() const;
    // Waits until the deadline; false when a stop came first.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    int pipe_[2] = {-1, -1};
};

} // namespace olvenor::sim
