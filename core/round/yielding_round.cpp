#include "core/round/yielding_round.h"

#include "core/session/line_session.h"

namespace olvenor {

namespace {

constexpr int kRetryMs = 50;

} // namespace

YieldingRound::YieldingRound(LineSession& session, RoundPoller::Plan plan, QObject* parent)
    : QObject(parent), session_(session),
      poller_(std::make_unique<RoundPoller>(session, std::move(plan), this))
{
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &YieldingRound::ComeBack);
    connect(&session_, &LineSession::LeaseAsked, this, &YieldingRound::GiveWay);
    // A command of the main window goes out only once its engine runs: until then the round
    // keeps the line.
    connect(&session_, &LineSession::CommandWaiting, this, [this] {
        if (session_.EngineStarted())
            GiveWay();
    });
    // Listening refuses every exchange: the round comes back once it is over.
    connect(&session_, &LineSession::ListeningChanged, this, [this](bool listening) {
        if (!listening)
            ComeBack();
    });
    connect(poller_.get(), &RoundPoller::Ended, this, &YieldingRound::PollerEnded);
    // The first detector's turn after the line came back: the round has it again.
    connect(poller_.get(), &RoundPoller::Asking, this, [this] {
        if (yielding_) {
            yielding_ = false;
            emit YieldingChanged(false);
        }
    });
}

YieldingRound::~YieldingRound()
{
    running_ = false;
    disconnect(poller_.get(), nullptr, this, nullptr);
}

void YieldingRound::Start()
{
    if (running_)
        return;
    running_ = true;
    poller_->Start();
}

void YieldingRound::Stop()
{
    running_ = false;
    retry_.stop();
    poller_->Stop();
    if (yielding_) {
        yielding_ = false;
        emit YieldingChanged(false);
    }
}

void YieldingRound::GiveWay()
{
    // Only a round that holds the line gives it up: one still waiting for it is in the queue
    // already, behind whoever asked first.
    if (!running_ || !poller_->Held())
        return;
    if (!yielding_) {
        yielding_ = true;
        emit YieldingChanged(true);
    }
    poller_->FinishAfterDetector();
}

void YieldingRound::PollerEnded()
{
    if (!running_)
        return;
    ComeBack();
}

void YieldingRound::ComeBack()
{
    if (!running_ || poller_->Running() || session_.Listening())
        return;
    // The main window's commands go first, one after another, as the engine serves them.
    if (session_.CommandsPending() && session_.EngineStarted()) {
        retry_.start();
        return;
    }
    retry_.stop();
    poller_->Start(); // behind any lease asked for before
}

} // namespace olvenor
