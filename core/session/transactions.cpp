#include "core/session/transactions.h"

#include "core/port/com_port.h"
#include "engine/reply_match.h"
#include "protocol/crc.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace olvenor {

namespace {

// An exception frame: address, function | 0x80, code, CRC. No answer is shorter.
constexpr std::size_t kShortestReply = 5;

TransactionResult PortFailure(const QString& message)
{
    TransactionResult result;
    result.outcome = TransactionResult::Outcome::PortFailed;
    result.failure = message;
    return result;
}

} // namespace

PortTransactions::PortTransactions(ComPort& port, QObject* parent)
    : PortTransactions(port, Events::FromPort, parent)
{
}

PortTransactions::PortTransactions(ComPort& port, Events events, QObject* parent)
    : QObject(parent), port_(port)
{
    qRegisterMetaType<TransactionResult>();
    // Precise: a coarse timer may fire up to 5 % early and cut the caller's time-out.
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    connect(&timeout_, &QTimer::timeout, this, &PortTransactions::TimeoutExpired);
    if (events == Events::FromOwner)
        return;
    connect(&port_, &ComPort::BytesArrived, this, &PortTransactions::BytesArrived);
    connect(&port_, &ComPort::PortLost, this, &PortTransactions::PortLost);
    connect(&port_, &ComPort::WriteLeft, this, &PortTransactions::WriteLeft);
    connect(&port_, &ComPort::WriteFailed, this, &PortTransactions::WriteFailed);
}

PortTransactions::~PortTransactions()
{
    // The port may be gone already; its owner gave it back (Cancel, SetMayWrite) while it was.
    awaiting_ = 0;
    Cancel();
}

bool PortTransactions::Send(const RequestSpec& request, std::int32_t address, const BcdValue* value,
                            std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        throw std::invalid_argument("PortTransactions::Send: the time-out must be positive");
    std::array<std::uint8_t, 32> frame{};
    const std::size_t length = BuildRequestFrame(request, address, value, frame);
    if (running_)
        return false;

    running_ = true;
    ++generation_;
    std::copy_n(frame.begin(), request_.size(), request_.begin());
    received_.clear();
    timeoutLength_ = timeout;
    try {
        if (!mayWrite_)
            throw std::runtime_error("линия занята другим обменом");
        port_.DiscardReceived();
        port_.QueueWrite(frame.data(), static_cast<std::int64_t>(length));
        ++sent_;
        frameOnItsWay_ = true;
        AwaitRest();
    } catch (const std::exception& failure) {
        // Reported from the event loop, as every outcome is, so that a caller never sees its
        // Finished before Send has returned.
        TransactionResult result = PortFailure(QString::fromUtf8(failure.what()));
        QMetaObject::invokeMethod(
            this,
            [this, generation = generation_, result = std::move(result)]() mutable {
                if (running_ && generation == generation_)
                    Finish(std::move(result));
            },
            Qt::QueuedConnection);
        return true;
    }
    return true;
}

void PortTransactions::AwaitRest()
{
    if (!repliesWhole_ || !running_)
        return;
    const std::size_t have = received_.size();
    const std::size_t target = Target();
    const std::size_t until = have < 2 ? std::min(kShortestReply, target) : target;
    // A byte at a time (the minimum of any read) once one is all that is left.
    const std::int64_t rest = until > have + 1 ? static_cast<std::int64_t>(until - have) : 1;
    if (rest == awaiting_)
        return;
    awaiting_ = rest;
    port_.AwaitTogether(rest);
}

void PortTransactions::StopAwaiting()
{
    if (awaiting_ == 0)
        return;
    awaiting_ = 0;
    try {
        port_.AwaitTogether(0);
    } catch (const std::exception&) {
        // A port failing now reports it through its own signals.
    }
}

void PortTransactions::SetMayWrite(bool may)
{
    mayWrite_ = may;
    if (!may)
        StopAwaiting();
}

void PortTransactions::Cancel()
{
    StopAwaiting();
    if (!running_)
        return;
    running_ = false;
    frameOnItsWay_ = false;
    ++generation_;
    timeout_.stop();
}

void PortTransactions::BytesArrived()
{
    Collect();
}

// The reply's length, or the exception frame's once the second byte says it is one.
std::size_t PortTransactions::Target() const
{
    return MatchReply(request_, received_).length;
}

void PortTransactions::Collect()
{
    if (!running_)
        return;
    try {
        while (received_.size() < Target()) {
            // One byte at most until the second has told which frame this is.
            const std::size_t want = received_.size() < 2 ? 1 : Target() - received_.size();
            std::array<std::uint8_t, 256> chunk{};
            const std::int64_t got = port_.ReadBytes(
                chunk.data(), static_cast<std::int64_t>(std::min(want, chunk.size())));
            if (got <= 0) {
                AwaitRest();
                return;
            }
            received_.insert(received_.end(), chunk.begin(), chunk.begin() + got);
        }
    } catch (const std::exception& failure) {
        Finish(PortFailure(QString::fromUtf8(failure.what())));
        return;
    }

    TransactionResult result;
    result.bytes = received_;
    result.crcIntact = CrcIntact(result.bytes);
    const ReplyMatch match = MatchReply(request_, received_);
    if (match.verdict == ReplyVerdict::Exception) {
        result.outcome = TransactionResult::Outcome::Exception;
        result.exceptionCode = match.exceptionCode;
    } else {
        // A garbled exception frame is a reply that does not check out.
        result.outcome = TransactionResult::Outcome::Reply;
    }
    Finish(std::move(result));
}

void PortTransactions::TimeoutExpired()
{
    if (!running_)
        return;
    // Bytes that came just before the time-out but were not taken yet still count, and so do
    // those a port holding its report for a whole reply has.
    StopAwaiting();
    if (!running_)
        return;
    Collect();
    if (!running_)
        return;
    TransactionResult result;
    result.outcome = TransactionResult::Outcome::TimedOut;
    result.bytes = received_;
    Finish(std::move(result));
}

void PortTransactions::PortLost(const QString& message)
{
    if (!running_)
        return;
    Finish(PortFailure(message));
}

void PortTransactions::WriteLeft()
{
    if (!running_ || !frameOnItsWay_)
        return;
    frameOnItsWay_ = false;
    timeout_.start(timeoutLength_);
}

void PortTransactions::WriteFailed(const QString& message)
{
    if (!running_ || !frameOnItsWay_)
        return;
    frameOnItsWay_ = false;
    if (message.isEmpty()) {
        // Closed, or lost and reported by PortLost: the time-out ends it if nothing else does.
        timeout_.start(timeoutLength_);
        return;
    }
    Finish(PortFailure(message));
}

void PortTransactions::Finish(TransactionResult result)
{
    // A port holding its report for whole replies keeps doing so between requests: only this
    // object reads it meanwhile, and the next Send sets it anew (SetMayWrite(false) or Cancel
    // give the port back as it was).
    running_ = false;
    frameOnItsWay_ = false;
    timeout_.stop();
    emit Finished(result);
}

} // namespace olvenor
