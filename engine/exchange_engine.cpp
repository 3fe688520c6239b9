#include "engine/exchange_engine.h"

#include "engine/reply_match.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace olvenor {

namespace {

// A box left unticked for weeks must not wrap the count into negative numbers.
std::int32_t AddTicks(std::int32_t ticks, std::uint32_t n)
{
    const std::int64_t sum = std::int64_t{ticks} + n;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// More bytes than a buffer's worth can never matter: reception stores at most one reply.
constexpr std::size_t kHeldBytesLimit = kLinkBufferSize;

constexpr std::int32_t kPollAfterTicks = 300;

} // namespace

ExchangeEngine::ExchangeEngine(LinkPort& port, LinkPanel& panel, ReplyTimer& timer,
                               ExchangeHold& hold)
    : port_(port), panel_(panel), timer_(timer), hold_(hold)
{
}

void ExchangeEngine::Tick()
{
    if (holding_)
        return;
    CountLateReplyTicks(1);
    ServeRequestSide();
    if (state_.replyComplete)
        HandleReply();
    if (state_.replyTimedOut)
        ReportTimeout();
}

void ExchangeEngine::BytesReceived(std::span<const std::uint8_t> bytes)
{
    if (holding_) {
        const std::size_t room = kHeldBytesLimit - std::min(kHeldBytesLimit, heldBytes_.size());
        const std::size_t kept = std::min(room, bytes.size());
        heldBytes_.insert(heldBytes_.end(), bytes.begin(), bytes.begin() + kept);
        return;
    }
    for (const std::uint8_t byte : bytes)
        StoreReplyByte(byte);
}

void ExchangeEngine::StoreReplyByte(std::uint8_t byte)
{
    if (!state_.receptionArmed)
        return;
    // The expected length and the buffer's end both bound the store, whatever arrives.
    if (state_.replyPosition >= state_.expectedReplyLength ||
        state_.replyPosition >= state_.reply.size())
        return;
    state_.reply[state_.replyPosition] = byte;
    ++state_.replyPosition;
    // Only a stored byte can complete a reply, so noise before any request never makes one. An
    // exception frame is whole at five bytes, before the reply's length.
    const std::span<const std::uint8_t> received(state_.reply.data(), state_.replyPosition);
    if (state_.replyPosition == state_.expectedReplyLength ||
        MatchReply(state_.request, received).verdict != ReplyVerdict::Incomplete) {
        state_.replyComplete = true;
        state_.replyPosition = 0;
        state_.receptionArmed = false;
    }
}

void ExchangeEngine::ReplyTimeoutExpired()
{
    // The request on its way has no time-out running yet: this one was an earlier request's.
    if (state_.frameOnItsWay)
        return;
    state_.replyTimedOut = true;
    timer_.Stop();
}

void ExchangeEngine::FrameLeft()
{
    if (!state_.frameOnItsWay)
        return;
    state_.frameOnItsWay = false;
    timer_.Start();
}

bool ExchangeEngine::FrameNotSent()
{
    if (!state_.frameOnItsWay)
        return false;
    state_.frameOnItsWay = false;
    // A whole reply already in shows that the request did reach the detector: it stands.
    if (state_.replyComplete)
        return false;
    state_.requestOutstanding = false;
    state_.receptionArmed = false;
    timer_.Stop();
    return true;
}

void ExchangeEngine::ConnectPressed()
{
    state_.requestOutstanding = false;
    state_.receptionArmed = false;
    // A frame still on its way is no longer awaited; its end, when the port reports it, is the
    // end of whatever the engine sends next behind it.
    state_.frameOnItsWay = false;
    state_.pollTicks = 0;
}

void ExchangeEngine::HoldEnded()
{
    holding_ = false;
    std::vector<std::uint8_t> held;
    held.swap(heldBytes_);
    for (const std::uint8_t byte : held)
        StoreReplyByte(byte);
}

void ExchangeEngine::Request(Command command)
{
    if (command == Command::DataPoll)
        throw std::invalid_argument("the data poll is sent by the poll count, not on request");
    if (static_cast<std::size_t>(command) >= kCommandCount)
        throw std::invalid_argument("no command " + std::to_string(static_cast<int>(command)));
    state_.pending.Insert(command);
}

void ExchangeEngine::Reset()
{
    for (const CommandRow& row : kCommands)
        if (!row.keptAtReset)
            state_.pending.Erase(row.command);
    state_.replyTimedOut = false;
    state_.linkFaults = 0;
}

std::optional<std::uint32_t> ExchangeEngine::TicksUntilWork() const
{
    if (holding_)
        return std::nullopt;
    if (state_.replyComplete || state_.replyTimedOut)
        return 1;
    if (state_.requestOutstanding || !port_.PortOpen())
        return std::nullopt;
    if (CommandDue())
        return 1;
    // A command waiting for a late reply goes on the tick that ends the wait; the poll waits
    // behind it.
    if (!state_.pending.Empty())
        return lateReplyTicks_;
    if (!panel_.PollingOn())
        return std::nullopt;
    // The tick that lifts the count above the limit sends the poll.
    const std::int64_t ticks = std::int64_t{kPollAfterTicks} + 1 - state_.pollTicks;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(1, ticks));
}

std::optional<Command> ExchangeEngine::CommandDue() const
{
    for (const CommandRow& row : kCommands) {
        if (!state_.pending.Contains(row.command))
            continue;
        // A status (the one read after a reading) has a form no other reply shares.
        if (lateReplyTicks_ > 0 && row.command != Command::Status)
            return std::nullopt;
        return row.command;
    }
    return std::nullopt;
}

void ExchangeEngine::CountLateReplyTicks(std::uint32_t n)
{
    lateReplyTicks_ -= std::min(lateReplyTicks_, n);
}

void ExchangeEngine::SkipIdleTicks(std::uint32_t n)
{
    while (n > 0) {
        const std::optional<std::uint32_t> work = TicksUntilWork();
        if (work == 1u) {
            Tick();
            --n;
            continue;
        }
        const std::uint32_t idle = work ? std::min(n, *work - 1) : n;
        CountIdleTicks(idle);
        n -= idle;
    }
}

void ExchangeEngine::CountIdleTicks(std::uint32_t n)
{
    // Mirrors the request side: a holding engine serves no tick, a busy one does not count.
    if (holding_)
        return;
    CountLateReplyTicks(n);
    if (state_.requestOutstanding)
        return;
    state_.pollTicks = AddTicks(state_.pollTicks, n);
}

void ExchangeEngine::ServeRequestSide()
{
    if (state_.requestOutstanding)
        return;

    // A reply or time-out still to be reported belongs to the previous request: sending now
    // would have it judged under the new request's command and cut the new request's time-out.
    const bool canSend = !state_.replyComplete && !state_.replyTimedOut && port_.PortOpen();

    bool sent = false;
    if (canSend) {
        if (const std::optional<Command> command = CommandDue()) {
            // Taken off first: a command whose send fails is dropped, not retried every tick.
            state_.pending.Erase(*command);
            SendRequest(*command);
            sent = true;
        }
    }

    state_.pollTicks = AddTicks(state_.pollTicks, 1);

    // A poll sent while a command waits for a late reply could time out and make it wait again,
    // for as long as the detector is silent: the command goes first.
    const bool commandWaiting = !state_.pending.Empty();
    if (!sent && !commandWaiting && canSend && state_.pollTicks > kPollAfterTicks &&
        panel_.PollingOn()) {
        state_.pollTicks = 0;
        SendRequest(Command::DataPoll);
    }
}

} // namespace olvenor
