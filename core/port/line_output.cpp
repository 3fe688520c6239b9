#include "core/port/line_output.h"

#include <QSocketNotifier>

#include <algorithm>

namespace olvenor {

namespace {

// Checks of the system's queue come no further apart than this while it drains: the reply
// time-out starts when the last byte has left, and a late check starts it late.
constexpr std::chrono::milliseconds kLongestCheck{16};

} // namespace

LineOutput::LineOutput(QObject* parent) : QObject(parent)
{
    // Precise: a coarse timer may fire up to 5 % early and cut the allowance short.
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    check_.setSingleShot(true);
    check_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &LineOutput::Expire);
    connect(&check_, &QTimer::timeout, this, &LineOutput::Check);
}

LineOutput::~LineOutput() = default;

void LineOutput::SetChannel(Channel* channel)
{
    Abandon();
    delete room_;
    room_ = nullptr;
    channel_ = channel;
    if (channel_ && channel_->RoomDescriptor() >= 0) {
        room_ = new QSocketNotifier(channel_->RoomDescriptor(), QSocketNotifier::Write, this);
        room_->setEnabled(false);
        connect(room_, &QSocketNotifier::activated, this, &LineOutput::HandWaiting);
    }
}

int LineOutput::Queue(const std::uint8_t* data, std::int64_t count,
                      std::chrono::milliseconds allowance, std::chrono::microseconds byteTime)
{
    if (!channel_)
        return 0;
    std::int64_t taken = 0;
    if (waiting_.empty()) {
        taken = channel_->Hand(data, count);
        if (taken < 0)
            return static_cast<int>(-taken);
        if (tap_ && taken > 0)
            tap_->Written({data, static_cast<std::size_t>(taken)});
    }
    waiting_.insert(waiting_.end(), data + taken, data + count);
    pending_ = true;
    byteTime_ = byteTime;
    checks_ = 0;
    deadline_.start(allowance);
    // Checked from the event loop, never from within this call: whoever queued the bytes
    // hears of their end only after it has returned.
    if (!waiting_.empty())
        SetRoomWatch(true);
    else
        check_.start(0);
    return 0;
}

void LineOutput::HandWaiting()
{
    if (!channel_ || waiting_.empty()) {
        SetRoomWatch(false);
        return;
    }
    const std::int64_t taken =
        channel_->Hand(waiting_.data(), static_cast<std::int64_t>(waiting_.size()));
    if (taken < 0) {
        Fail(static_cast<int>(-taken));
        return;
    }
    if (taken == 0)
        return;
    if (tap_)
        tap_->Written({waiting_.data(), static_cast<std::size_t>(taken)});
    waiting_.erase(waiting_.begin(), waiting_.begin() + taken);
    checks_ = 0;
    if (waiting_.empty()) {
        SetRoomWatch(false);
        Check();
    }
}

void LineOutput::Check()
{
    if (!pending_ || !channel_ || !waiting_.empty())
        return;
    const std::int64_t held = channel_->Held();
    if (held < 0) {
        Fail(static_cast<int>(-held));
        return;
    }
    if (held == 0) {
        Clear();
        emit Left();
        return;
    }
    // About when the queue should be empty at the line's speed; unknown: soon, then less often.
    std::chrono::milliseconds next =
        byteTime_.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(byteTime_ * held)
                              : std::chrono::milliseconds(1 << std::min(checks_, 4));
    ++checks_;
    check_.start(std::clamp(next, std::chrono::milliseconds(1), kLongestCheck));
}

void LineOutput::Expire()
{
    // What left just before the allowance ran out has left.
    Check();
    if (!pending_)
        return;
    if (channel_)
        channel_->Drop();
    Clear();
    emit TimedOut();
}

void LineOutput::Fail(int error)
{
    if (channel_)
        channel_->Drop();
    Clear();
    emit Failed(error);
}

bool LineOutput::Abandon()
{
    const bool was = pending_;
    Clear();
    return was;
}

void LineOutput::Clear()
{
    pending_ = false;
    waiting_.clear();
    SetRoomWatch(false);
    deadline_.stop();
    check_.stop();
}

void LineOutput::SetRoomWatch(bool on)
{
    if (room_)
        room_->setEnabled(on);
}

} // namespace olvenor
