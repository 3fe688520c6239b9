#pragma once

#include "sim/link_name.h"
#include "sim/pseudo_terminal.h"

#include <cstdint>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

namespace olvenor::sim {

// A second pseudo-terminal on which every byte crossing the line is written as it crosses, as
// an adapter wired in parallel on the RS-485 pair receives it; a link at a path of the user's
// names it. What a listener writes to it is read and dropped. Writes never wait: while nobody
// reads, the bytes are dropped (said once), so the line goes on as without a tap; when a
// listener opens it, what piled up before is thrown away, so it never sees stale traffic.
class Tap {
public:
    Tap(const std::string& linkPath, int baud); // throws std::runtime_error
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    const std::string& path() const { return terminal_.path; }

    // The descriptors to watch beside the line, appended.
    void addWatches(std::vector<pollfd>& watches) const;
    // Serves those that are ready; notes for the line log.
    std::vector<std::string> serve(std::span<const pollfd> watches);

    // The bytes as they cross the line. A note for the log when the tap began to drop bytes, or
    // was opened after it had.
    std::optional<std::string> copy(std::span<const std::uint8_t> bytes);

private:
    // A listener that has just opened the tap gets nothing from before: looked at before every
    // copy, so that no copy goes out ahead of the discarding.
    std::optional<std::string> settleOpens();

    PseudoTerminal terminal_;
    std::optional<LinkName> link_;
    int opens_ = -1;          // inotify: the tap opened
    std::size_t dropped_ = 0; // since the tap was last opened
};

} // namespace olvenor::sim
