#pragma once

// A detector played by this process on the master side of a pseudo-terminal, on a thread of its
// own. It answers the data poll (registers 0-1) and the status request (register 35) at address
// 1, each data reply with the next whole number (1, 2, 3, ...) so that every reply changes the
// window's caption, and notes on steady_clock when each request was complete and when its reply
// was sent: just before the one write that puts all of the reply's bytes on the line (a stamp
// after the write could come late, once the window had already read the reply).
//
// Each reply is written after a random 2 to 12 ms, as a real line (a 9-byte reply alone takes
// 9.4 ms at 9600 bit/s) and the detector's own work would delay it. An instant reply would
// always land just after the tick that sent the request, a whole tick before the next one.

#include "testing/pseudo_terminal.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace bench {

class PtyDetector {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Data, Status };
    struct Exchange {
        Kind kind;
        Clock::time_point requestSeen; // the request's last byte read
        Clock::time_point replySent;   // the reply's write began
        int value;                     // the number a data reply carried
    };

    PtyDetector();
    ~PtyDetector();
    PtyDetector(const PtyDetector&) = delete;
    PtyDetector& operator=(const PtyDetector&) = delete;

    // The slave's path, for the tool's port; empty when no pseudo-terminal could be made.
    const QString& Path() const { return path_; }

    std::vector<Exchange> Exchanges() const;
    std::size_t DataReplies() const;

private:
    void Serve();
    void Answer(std::vector<unsigned char>& pending);

    // The slave is held open here too, so that the master does not report a hang-up before the
    // tool opens the port or between its opens.
    olvenor::testing::PseudoTerminal line_{{.holdSlave = true}};
    int master_ = -1;
    int wake_[2] = {-1, -1};
    QString path_;
    int nextValue_ = 1;
    std::mt19937 random_{20240601};
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
    std::thread thread_;
};

} // namespace bench
