#pragma once

#include "engine/link_io.h"

#include <QTimer>

namespace olvenor {

// The reply time-out: every Start begins a full interval, and a start expires at most once.
class ReplyTimeout : public ReplyTimer {
public:
    explicit ReplyTimeout(QTimer& timer) : timer_(timer) { timer_.setSingleShot(true); }
    void Start() override { timer_.start(); }
    void Stop() override { timer_.stop(); }

private:
    QTimer& timer_;
};

// The hold after a good data reply: a single-shot timer, so the window keeps painting and
// taking input while the exchange waits.
class TimedHold : public ExchangeHold {
public:
    explicit TimedHold(QTimer& timer) : timer_(timer) { timer_.setSingleShot(true); }
    void Begin() override { timer_.start(); }

private:
    QTimer& timer_;
};

} // namespace olvenor
