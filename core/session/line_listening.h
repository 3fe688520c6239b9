#pragma once

#include "engine/line_listener.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olvenor {

class LineLease;
class LineSession;

// Listening to a line that another master drives, on a listening lease of the line's session
// (line_lease.h: the port open for receiving alone while it is held, so nothing can be sent):
// the bytes, as the session read them on the line's clock, go to a LineListener, whose pending
// cuts are made by a precise timer at the moment it names, and what it tells comes out as
// Heard, in its order. The listener is timed by the port's settings when the lease is granted
// (its speed and bits per character set the silence that ends a frame). Qt Core only.
class LineListening : public QObject {
    Q_OBJECT
public:
    // replyWithin: how long after a request's last byte its reply may begin. Numbers in what is
    // told are written with decimalSeparator.
    LineListening(LineSession& session, std::string decimalSeparator,
                  std::chrono::milliseconds replyWithin = std::chrono::milliseconds(1000),
                  QObject* parent = nullptr);
    ~LineListening() override; // ends the lease; nothing more is told

    // Asks for the line; Started once the port is open for receiving alone, or Refused.
    void Start();
    // Listening ends: what waits is cut and told, an exchange under way ends unfinished, the
    // lease ends (the port goes back as it was), then Stopped. Nothing when not started.
    void Stop();

    // Asked for, or held.
    bool Active() const { return lease_ != nullptr; }
    bool Listening() const { return listener_.has_value(); }
    // The line's clock when listening began (line_clock.h), and its wall time, ms since the
    // epoch.
    std::int64_t StartedAt() const { return startedAt_; }
    // The wall time of a moment of the line's clock, ms since the epoch.
    qint64 EpochMs(std::int64_t microseconds) const;
    // The timing the listener was given (valid while listening).
    const ListeningTiming& Timing() const { return timing_; }

    // Since Start: exchanges told, and of them those without a reply.
    long long Exchanges() const { return exchanges_; }
    long long Unanswered() const { return unanswered_; }

signals:
    void Started();
    void Heard(const std::vector<olvenor::HeardRecord>& records);
    // The line could not be had for listening (why, for the operator): nothing was listened to.
    void Refused(const QString& why);
    // The port went away while listening; listening stays on until Stop (the port may be
    // opened again, for receiving alone).
    void PortLost(const QString& message);
    void Stopped();

private:
    void Granted();
    void Received(const QByteArray& bytes, qint64 microseconds);
    void Due();
    void ArmDue();
    void Tell(std::vector<HeardRecord>& records);
    void ReleaseLease();

    LineSession& session_;
    std::string separator_;
    std::chrono::milliseconds replyWithin_;
    std::unique_ptr<LineLease> lease_;
    std::optional<LineListener> listener_;
    ListeningTiming timing_;
    QTimer due_;
    std::int64_t startedAt_ = 0;
    qint64 startedEpochMs_ = 0;
    long long exchanges_ = 0;
    long long unanswered_ = 0;
};

} // namespace olvenor
