#pragma once

#include "core/session/round_poller.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace olvenor {

class LineSession;

// The line overview's round, which polls without end yet never keeps the line from anyone who
// wants it: when another lease is asked for (a scan, a check, a commissioning, a procedure) or
// the main window asks a command, the round ends its lease once the detector under way has had
// its turn, lets them go first (the main window's commands until none waits), and takes the line
// again after them; while the line is listened to, it waits for listening to end (no exchange
// may be had meanwhile). Qt Core only.
class YieldingRound : public QObject {
    Q_OBJECT
public:
    YieldingRound(LineSession& session, RoundPoller::Plan plan, QObject* parent = nullptr);
    ~YieldingRound() override; // ends the lease

    void Start();
    // Ends at once, the lease with it; the session keeps the line quiet while a late reply may
    // still come.
    void Stop();
    bool Running() const { return running_; }
    // Holding the line and polling.
    bool Polling() const { return poller_->Polling(); }
    // Given the line up for now, to come back.
    bool Yielding() const { return running_ && !poller_->Held(); }

    RoundPoller& Poller() { return *poller_; }

signals:
    // The line is given up for others (true) or the round has it again (false).
    void YieldingChanged(bool yielding);

private:
    void GiveWay();
    void PollerEnded();
    void ComeBack();

    LineSession& session_;
    std::unique_ptr<RoundPoller> poller_;
    QTimer retry_; // while the main window's commands wait
    bool running_ = false;
    bool yielding_ = false;
};

} // namespace olvenor
