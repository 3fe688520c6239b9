#pragma once

#include "sim/command_lines.h"

#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olvenor::sim {

// One line that came in on the control channel, or why one was not taken.
struct ControlInput {
    std::string text;  // the line as it came (for the log)
    std::string error; // when not empty, the line is not a command and changes nothing
};

// Where commands come from: the standard input when it is a terminal (the person beside the
// simulator types them) and a FIFO the simulator makes (scripts and tests write to it). Nothing
// here waits: each source is read only when poll() says so, a little at a time, and a line is
// held up to a bound only (CommandLines), so a FIFO nobody writes to, a writer that goes away or
// a line of megabytes leave the line's replies on time.
class ControlChannel {
public:
    // fifoPath empty: no FIFO. A FIFO left there by a run that ended is replaced; anything else,
    // or a FIFO another program reads, is refused (std::runtime_error).
    ControlChannel(bool fromTerminal, std::string fifoPath);
    ~ControlChannel(); // removes the FIFO if it is still the one made here
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    bool readsTerminal() const { return terminal_.fd >= 0; }

    void addWatches(std::vector<pollfd>& watches);
    // -1, or how soon to look again whether the terminal is this program's to read.
    int timeoutMs() const;
    std::vector<ControlInput> serve(std::span<const pollfd> watches);

private:
    struct Source {
        int fd = -1;
        CommandLines lines;
    };
    void read(Source& source, bool fifo, std::vector<ControlInput>& inputs);
    // False when the path no longer holds the FIFO made here: the channel is then closed.
    bool reopenFifo();
    bool terminalIsOurs() const;

    Source terminal_;
    Source fifo_;
    std::string fifoPath_;
    dev_t fifoDevice_ = 0;
    ino_t fifoInode_ = 0;
    bool terminalWaits_ = false; // the terminal is another process group's for now
};

} // namespace olvenor::sim
