#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace olvenor {

// Calls stop on the thread that runs the event loop, with the signal's number, when the program
// is asked to end by a signal (SIGINT, SIGTERM, SIGHUP), so that it ends as if it were closed: a
// port left open by a killed program stays in exclusive mode on a pseudo-terminal and cannot be
// opened again. Once per signal received, for as long as the watch lives; once it is gone the
// signals end the program again, as a signal during the program's own ending should. One watch
// at a time. Does nothing where there are no such signals.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void(int signal)> stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace olvenor
