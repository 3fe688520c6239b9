#include "core/session/exchange_pause.h"

#include "core/timing/tick_driver.h"
#include "engine/exchange_engine.h"

#include <utility>

namespace olvenor {
namespace {

// How often a waiting pause looks at the engine: the end of an exchange is not an event of its
// own (a reply handled on a tick, the hold over), and a wait of a few milliseconds more is
// nothing beside a reply's time-out.
constexpr int kCheckIntervalMs = 2;

} // namespace

ExchangePause::ExchangePause(TickDriver& ticks, const ExchangeEngine& engine,
                             std::function<void()> dropReceived,
                             std::chrono::milliseconds lateReplyAllowance, QObject* parent)
    : QObject(parent), ticks_(ticks), engine_(engine), dropReceived_(std::move(dropReceived)),
      lateReplyAllowance_(lateReplyAllowance)
{
    check_.setInterval(kCheckIntervalMs);
    check_.setTimerType(Qt::PreciseTimer);
    connect(&check_, &QTimer::timeout, this, &ExchangePause::Check);
    lateReply_.setSingleShot(true);
    lateReply_.setTimerType(Qt::PreciseTimer);
    connect(&lateReply_, &QTimer::timeout, this, &ExchangePause::GiveBack);
}

ExchangePause::~ExchangePause()
{
    lateReply_.stop();
    Resume();
}

void ExchangePause::Request()
{
    if (waiting_ || (active_ && !lateReply_.isActive()))
        return;
    // Still paused while a late reply may come: the new holder has the line as it is.
    lateReply_.stop();
    waiting_ = true;
    // From the event loop also when it can pause at once, as the caller expects.
    check_.start(0);
}

void ExchangePause::Check()
{
    if (!waiting_)
        return;
    if (!active_) {
        // The ticks due by now run first: one of them may send the next request.
        ticks_.OutsideEvent([this] {
            if (engine_.State().requestOutstanding || engine_.Holding())
                return;
            ticksRan_ = ticks_.IsActive();
            ticks_.Stop();
            active_ = true;
        });
    }
    if (!active_) {
        check_.start(kCheckIntervalMs);
        return;
    }
    waiting_ = false;
    check_.stop();
    emit Paused();
}

void ExchangePause::Resume()
{
    check_.stop();
    waiting_ = false;
    if (active_ && !lateReply_.isActive())
        GiveBack();
}

void ExchangePause::ResumeAfterLateReply()
{
    check_.stop();
    waiting_ = false;
    if (active_ && !lateReply_.isActive())
        lateReply_.start(lateReplyAllowance_);
}

void ExchangePause::GiveBack()
{
    lateReply_.stop();
    active_ = false;
    if (dropReceived_)
        dropReceived_();
    if (ticksRan_)
        ticks_.Start();
}

} // namespace olvenor
