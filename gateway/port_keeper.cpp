#include "gateway/port_keeper.h"

#include "core/session/line_session.h"

#include <algorithm>

namespace olvenor::gateway {

namespace {

constexpr std::chrono::seconds kLongestPause{30};

} // namespace

PortKeeper::PortKeeper(LineSession& session, QObject* parent) : QObject(parent), session_(session)
{
    reopen_.setSingleShot(true);
    connect(&reopen_, &QTimer::timeout, this, &PortKeeper::Open);
    connect(&session_, &LineSession::PortStateChanged, this, &PortKeeper::StateChanged);
    connect(&session_, &LineSession::Failed, this, &PortKeeper::Failed);
}

void PortKeeper::Start()
{
    running_ = true;
    Open();
}

void PortKeeper::Stop()
{
    running_ = false;
    reopen_.stop();
    session_.ClosePort();
    up_ = false;
}

void PortKeeper::Open()
{
    if (!running_)
        return;
    // A failure to open comes as Failed from within the call; a serial server being connected
    // comes back as Open or as Failed later.
    session_.OpenPort();
}

void PortKeeper::StateChanged()
{
    if (!running_ || up_ || session_.State() != PortState::Open)
        return;
    up_ = true;
    pause_ = std::chrono::seconds{1};
    reopen_.stop();
    emit PortOpened();
}

// The session fails a call or loses its port; while the port is open that is not the port's
// loss (the session leaves the port as it is), and nothing is to be done here.
void PortKeeper::Failed(const QString& message)
{
    if (!running_ || session_.State() == PortState::Open ||
        session_.State() == PortState::Opening || reopen_.isActive())
        return;
    up_ = false;
    emit PortClosed(message);
    reopen_.start(pause_);
    pause_ = std::min(pause_ * 2, kLongestPause);
}

} // namespace olvenor::gateway
