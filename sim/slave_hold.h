#pragma once

#include <string>

namespace olvenor::sim {

// The simulator's own descriptor on the tool's side of its pseudo-terminal. Held for the whole
// run: the master then never sees a hang-up while the tool reopens its port, and the terminal
// stays raw (no echo, no CR/LF translation) until the tool sets it up itself.
//
// A tool opens its port in exclusive mode (TIOCEXCL) and clears it when it closes the port. A
// tool that is killed never clears it, and the mode belongs to the terminal, which lives on
// while this descriptor is held: every later open would then fail. So the hold watches the
// terminal for closes (inotify) and, when one leaves the exclusive mode set, finds out whether
// anyone else still has the terminal open: it clears the mode, lets go of its own descriptor,
// asks the master for a hang-up (which the kernel reports exactly when no other descriptor is
// open) and opens the terminal again; the mode is set back at once if someone still holds the
// terminal. Its own descriptor is read-only, so its own closes are told apart from a tool's.
class SlaveHold {
public:
    // Opens path (the slave of master) and makes it raw; throws std::runtime_error.
    SlaveHold(int master, std::string path, int baud);
    ~SlaveHold();
    SlaveHold(const SlaveHold&) = delete;
    SlaveHold& operator=(const SlaveHold&) = delete;

    // Readable after someone closed the terminal; -1 when closes cannot be watched.
    int closeWatchFd() const { return watch_; }
    // Reads the close events and settles a left-over exclusive mode. Returns what was done for
    // the line log, empty when nothing was. Throws std::runtime_error when the terminal can no
    // longer be held.
    std::string settleCloses();
    // Throws away what was written to the master and nobody has read yet.
    void discardInput();

private:
    // Whether anyone besides this hold has the terminal open, found by the hang-up probe.
    bool othersHoldTerminal();

    int master_;
    std::string path_;
    int baud_;
    int held_ = -1;
    int watch_ = -1;
};

} // namespace olvenor::sim
