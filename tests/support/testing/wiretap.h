#pragma once

// A line with a listening adapter wired in parallel, for tests of what listens: a master's port
// and a slave's are joined through the test, and every byte either way is also written, in the
// order it crossed, to a tap that a listener opens. What the listener sends into the tap reaches
// no one; it is counted.

#include "testing/pseudo_terminal.h"

#include <QString>

#include <atomic>
#include <thread>

namespace olvenor::testing {

class Wiretap {
public:
    // slavePort: the slave's device (the simulator's pseudo-terminal), opened raw here.
    explicit Wiretap(const QString& slavePort);
    ~Wiretap();
    Wiretap(const Wiretap&) = delete;
    Wiretap& operator=(const Wiretap&) = delete;

    bool Valid() const;
    // The device the master opens, and the one the listener opens.
    const QString& MasterPort() const { return master_.Path(); }
    const QString& TapPort() const { return tap_.Path(); }

    // Bytes the tap carried so far, and bytes that came into it from the listener's side.
    qint64 Tapped() const { return tapped_; }
    qint64 FromListener() const { return fromListener_; }

private:
    void Relay();

    PseudoTerminal master_;
    PseudoTerminal tap_;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<qint64> tapped_{0};
    std::atomic<qint64> fromListener_{0};
    std::thread relay_;
};

} // namespace olvenor::testing
