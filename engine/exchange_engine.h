#pragma once

#include "engine/link_io.h"
#include "engine/link_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvenor {

// One request at a time on the line: pending commands and the automatic poll become frames on
// ticks, replies are assembled from received bytes, checked and shown, time-outs reported.
// Errors (a value that is not a number, a failed write, an undecodable reply) leave the engine
// consistent and are rethrown to the caller.
class ExchangeEngine {
public:
    ExchangeEngine(LinkPort& port, LinkPanel& panel, ReplyTimer& timer, ExchangePause& pause);

    LinkState& State() { return state_; }
    const LinkState& State() const { return state_; }

    void Timer1Timer();                                  // one 1 ms tick
    void ComPortRxChar(std::span<const std::uint8_t> bytes);
    void Timer2Timer();                                  // the reply time-out expired
    void EstablishLink();                                // the engine's part of "Установить связь"
    void PauseEnded();
    bool Paused() const { return paused_; }

    // For a tick driver that sleeps while nothing can happen: the number of ticks from now until
    // one can do more than count (1 = the next tick), or nullopt when only an outside event
    // (bytes, a time-out, a command, the poll box, the port) can change that.
    std::optional<std::uint32_t> TicksUntilWork() const;
    // Leaves the engine exactly as n calls of Timer1Timer would: idle ticks are only counted,
    // a tick that can do more is run in full (its error, if any, ends the run).
    void SkipIdleTicks(std::uint32_t n);

private:
    // Request side: at most one request per tick.
    void ServeRequestSide();
    bool AnyCommandPending() const;
    // Builds the whole frame (address, value) before anything is written, then sends it.
    void SendRequest(RequestKindCode kind);
    double CommandValue(RequestKindCode kind, std::int32_t address) const;
    void TranslateByte(std::uint8_t len);

    void StoreReplyByte(std::uint8_t byte);

    // Reply side, the end of every tick.
    void HandleReply();
    void ReportTimeout();
    double DecodeReplyValue(std::size_t first) const;

    void CountIdleTicks(std::uint32_t n);

    LinkPort& port_;
    LinkPanel& panel_;
    ReplyTimer& timer_;
    ExchangePause& pause_;
    LinkState state_{};
    bool paused_ = false;
    std::vector<std::uint8_t> heldBytes_; // bytes that arrived during the pause
};

} // namespace olvenor
