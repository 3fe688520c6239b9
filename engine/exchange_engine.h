#pragma once

#include "engine/commands.h"
#include "engine/exchange_report.h"
#include "engine/link_io.h"
#include "engine/link_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvenor {

namespace testing {
struct EngineStateAccess;
}

// One request at a time on the line: commands asked for and the automatic poll become frames on
// ticks, replies are assembled from received bytes, checked and shown, time-outs reported.
// Errors (a value that is not a number, a failed write, an undecodable reply) leave the engine
// consistent and are rethrown to the caller.
class ExchangeEngine {
public:
    ExchangeEngine(LinkPort& port, LinkPanel& panel, ReplyTimer& timer, ExchangeHold& hold);

    const LinkState& State() const { return state_; }

    // One 1 ms tick: at most one request goes out, then a complete reply or an expired
    // time-out of the request before is handled.
    void Tick();
    // Bytes from the line; they never send, log or throw.
    void BytesReceived(std::span<const std::uint8_t> bytes);
    // The reply time-out expired; reported on the next tick.
    void ReplyTimeoutExpired();
    // The frame the port queued has left it, last byte and all: the reply time-out starts now,
    // so a line slow to take the frame does not eat the detector's time to answer. Nothing
    // when no frame of the engine's is on its way.
    void FrameLeft();
    // The frame the port queued could not leave it: the request is given up as a failed write
    // is (nothing logged, no time-out, the engine free for the next request). Returns whether
    // a frame of the engine's was on its way and is given up, so that the host reports only
    // those (a port shared with others may end writes that were not the engine's). A reply
    // that is already complete shows the frame did arrive: it is handled as usual.
    bool FrameNotSent();
    // The hold after a good data reply is over; bytes that came meanwhile are taken now.
    void HoldEnded();
    bool Holding() const { return holding_; }
    // The engine's part of "Установить связь": an outstanding request is given up and the poll
    // count starts again; commands asked for stay asked for.
    void ConnectPressed();
    // Asks for a command, sent on a later tick in the table's order; asking again before it is
    // sent changes nothing. Throws std::invalid_argument for the data poll (the poll count
    // sends it) and for a value that names no command.
    void Request(Command command);
    // What start-up clears: the commands asked for other than those kept (the corrections), a
    // time-out not yet reported and the link fault count.
    void Reset();
    // Told how each request ended (null: nobody); not owned.
    void SetObserver(ExchangeObserver* observer) { observer_ = observer; }

    // For a tick driver that sleeps while nothing can happen: the number of ticks from now until
    // one can do more than count (1 = the next tick), or nullopt when only an outside event
    // (bytes, a time-out, a command, the poll box, the port) can change that.
    std::optional<std::uint32_t> TicksUntilWork() const;
    // Leaves the engine exactly as n calls of Tick would: idle ticks are only counted, a tick
    // that can do more is run in full (its error, if any, ends the run).
    void SkipIdleTicks(std::uint32_t n);

private:
    // Tests set up states that no line can produce, to check the bounds hold anyway.
    friend struct testing::EngineStateAccess;

    // Request side: at most one request per tick.
    void ServeRequestSide();
    // Builds the whole frame (address, value) before anything is written, then sends it.
    void SendRequest(Command command);
    double CommandValue(ValueSource source, std::int32_t address) const;
    // Hands the first length bytes of the request frame to the port and arms reception for
    // the reply; the time-out starts once the frame has left.
    void SendFrame(std::size_t length);

    void StoreReplyByte(std::uint8_t byte);
    // A refusal is an answer: it ends the wait, and counts against the link no more than a good
    // reply of the command would.
    void HandleRefusal(const CommandRow& row, std::uint8_t exceptionCode);

    // Reply side, the end of every tick.
    void HandleReply();
    void ShowReply(const DecodedReply& reply);
    void ReportTimeout();
    void Report(ExchangeReport::Result result, std::optional<DecodedReply> reply = {},
                std::uint8_t exceptionCode = 0, bool linkLost = false) const;

    void CountIdleTicks(std::uint32_t n);
    void CountLateReplyTicks(std::uint32_t n);
    // The next pending command that may go out now, if any.
    std::optional<Command> CommandDue() const;

    LinkPort& port_;
    LinkPanel& panel_;
    ReplyTimer& timer_;
    ExchangeHold& hold_;
    LinkState state_{};
    bool holding_ = false;
    std::vector<std::uint8_t> heldBytes_; // bytes that arrived during the hold
    ExchangeObserver* observer_ = nullptr;
    std::optional<BcdValue> sentValue_; // of the request outstanding, if it carries one
    // Ticks left after a time-out during which that request's reply may still come: a write's
    // echo is the same for every write, and a checksum's reply has the data reply's form, so no
    // command goes out meanwhile, until a reply has been handled; the poll waits behind a command
    // held so, and goes on as ever otherwise.
    std::uint32_t lateReplyTicks_ = 0;
    static constexpr std::uint32_t kLateReplyTicks = 1000; // as long again as the time-out
};

} // namespace olvenor
