#pragma once

#include "engine/commands.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace olvenor {

inline constexpr std::size_t kLinkBufferSize = 84;
using LinkBuffer = std::array<std::uint8_t, kLinkBufferSize>;

// The commands asked for and not yet sent, each at most once.
class PendingCommands {
public:
    void Insert(Command command) { bits_.set(static_cast<std::size_t>(command)); }
    void Erase(Command command) { bits_.reset(static_cast<std::size_t>(command)); }
    bool Contains(Command command) const { return bits_.test(static_cast<std::size_t>(command)); }
    bool Empty() const { return bits_.none(); }
    friend bool operator==(const PendingCommands&, const PendingCommands&) = default;

private:
    std::bitset<kCommandCount> bits_;
};

// The engine's whole state; all clear at start.
struct LinkState {
    std::uint8_t replyPosition = 0;       // where the next reply byte is stored
    std::uint8_t expectedReplyLength = 0; // of the request last sent, CRC included
    Command sentCommand = Command::DataPoll;
    LinkBuffer reply{};
    LinkBuffer request{};            // the frame last sent, CRC included
    std::int32_t pollTicks = 0;      // free ticks since the last data poll
    std::int32_t linkFaults = 0;     // data and status time-outs in a row
    bool replyTimedOut = false;      // the time-out expired; reported on the next tick
    bool replyComplete = false;      // the whole reply is in; handled on the next tick
    bool requestOutstanding = false; // sent, and its outcome not handled yet
    bool frameOnItsWay = false;      // handed to the port, its last byte not yet left
    bool receptionArmed = false;     // received bytes are stored as the reply
    PendingCommands pending;
    friend bool operator==(const LinkState&, const LinkState&) = default;
};

} // namespace olvenor
