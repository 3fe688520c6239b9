#include "engine/exchange_engine.h"

#include "protocol/requests.h"

#include <algorithm>
#include <limits>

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
                               ExchangePause& pause)
    : port_(port), panel_(panel), timer_(timer), pause_(pause)
{
}

void ExchangeEngine::Timer1Timer()
{
    if (paused_)
        return;
    ServeRequestSide();
    if (state_.ReplyReady)
        HandleReply();
    if (state_.ReplyTimedOut)
        ReportTimeout();
}

void ExchangeEngine::ComPortRxChar(std::span<const std::uint8_t> bytes)
{
    if (paused_) {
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
    if (!state_.Receiving)
        return;
    // The expected length and the buffer's end both bound the store, whatever arrives.
    if (state_.RecvPos >= state_.ReplyLen || state_.RecvPos >= state_.RecvBuf.size())
        return;
    state_.RecvBuf[state_.RecvPos] = byte;
    ++state_.RecvPos;
    // Only a stored byte can complete a reply, so noise before any request never makes one.
    if (state_.RecvPos == state_.ReplyLen) {
        state_.ReplyReady = 1;
        state_.RecvPos = 0;
        state_.Receiving = 0;
    }
}

void ExchangeEngine::Timer2Timer()
{
    state_.ReplyTimedOut = 1;
    timer_.Stop();
}

void ExchangeEngine::EstablishLink()
{
    state_.Busy = 0;
    state_.Receiving = 0;
    state_.PollTicks = 0;
}

void ExchangeEngine::PauseEnded()
{
    paused_ = false;
    std::vector<std::uint8_t> held;
    held.swap(heldBytes_);
    for (const std::uint8_t byte : held)
        StoreReplyByte(byte);
}

std::optional<std::uint32_t> ExchangeEngine::TicksUntilWork() const
{
    if (paused_)
        return std::nullopt;
    if (state_.ReplyReady || state_.ReplyTimedOut)
        return 1;
    if (state_.Busy || !port_.PortOpen())
        return std::nullopt;
    if (AnyCommandPending())
        return 1;
    if (!panel_.PollingOn())
        return std::nullopt;
    // The tick that lifts the count above the limit sends the poll.
    const std::int64_t ticks = std::int64_t{kPollAfterTicks} + 1 - state_.PollTicks;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(1, ticks));
}

void ExchangeEngine::SkipIdleTicks(std::uint32_t n)
{
    while (n > 0) {
        const std::optional<std::uint32_t> work = TicksUntilWork();
        if (work == 1u) {
            Timer1Timer();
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
    // Mirrors the request side: a paused engine serves no tick, a busy one does not count.
    if (paused_ || state_.Busy)
        return;
    state_.PollTicks = AddTicks(state_.PollTicks, n);
}

void ExchangeEngine::ServeRequestSide()
{
    if (state_.Busy)
        return;

    // A reply or time-out still to be reported belongs to the previous request: sending now
    // would have it judged under the new request's kind and cut the new request's time-out.
    const bool canSend = !state_.ReplyReady && !state_.ReplyTimedOut && port_.PortOpen();

    bool sent = false;
    if (canSend) {
        struct Command {
            std::uint8_t LinkState::*flag;
            RequestKindCode kind;
        };
        static constexpr Command kServiceOrder[] = {
            {&LinkState::PendingAddress, rkAddress},
            {&LinkState::PendingChecksum, rkChecksum},
            {&LinkState::PendingThresholds, rkThresholds},
            {&LinkState::PendingStatus, rkStatus},
            {&LinkState::PendingThreshold1, rkThreshold1},
            {&LinkState::PendingThreshold2, rkThreshold2},
            {&LinkState::PendingZero, rkZero},
            {&LinkState::PendingSpan, rkSpan},
        };
        for (const Command& command : kServiceOrder) {
            if (state_.*command.flag) {
                // Cleared first: a command whose send fails is dropped, not retried every tick.
                state_.*command.flag = 0;
                SendRequest(command.kind);
                sent = true;
                break;
            }
        }
    }

    state_.PollTicks = AddTicks(state_.PollTicks, 1);

    if (!sent && canSend && state_.PollTicks > kPollAfterTicks && panel_.PollingOn()) {
        state_.PollTicks = 0;
        SendRequest(rkData);
    }
}

bool ExchangeEngine::AnyCommandPending() const
{
    return state_.PendingAddress || state_.PendingChecksum || state_.PendingThresholds ||
           state_.PendingStatus || state_.PendingThreshold1 || state_.PendingThreshold2 ||
           state_.PendingZero || state_.PendingSpan;
}

} // namespace olvenor
