#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace olvenor {

class LineSession;
class PortTransactions;

// The line taken from the exchange engine for a while: asked of LineSession::RequestLease,
// granted between exchanges (no request outstanding, no hold), given back by End or by the
// lease's destruction. While it is held the engine sends nothing (its commands and its poll
// wait, the poll count standing still) and every byte received is the holder's; when it ends the
// engine goes on exactly where it stood.
//
// An exchange lease sends through its own Transactions (request/reply, one at a time; each
// outcome comes back to whoever sent it through Finished). A listening lease sends nothing: it
// has no transactions, the port is opened again for receiving alone while it is held (its device
// read-only, ComPort::SetReceiveOnly), and it gets the bytes as they come, each read with the
// line's clock (BytesReceived). When it ends the port is opened again as it was (closed, if it
// was closed when the lease was granted or was lost or closed meanwhile).
//
// While a listening lease holds the line nothing else may use it: an exchange lease asked for
// then, or waiting when it was granted, is Refused with the reason (and Ended), never kept to
// start when listening is over; so is a listening lease whose port cannot be opened for
// receiving alone (a serial server, a device that will not open).
//
// A request sent on the lease may still be answered after its holder gave up on it, and the
// engine would take an intact reply of its length for its own: once a lease has sent anything,
// the line goes back only after the engine's own reply time-out (1000 ms) from its end, and
// whatever came meanwhile is dropped. A lease asked for during that quiet is granted at once.
class LineLease : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        Exchange, // requests and their replies through Transactions()
        Listen,   // received bytes only; nothing is written while it is held
    };
    enum class State { Waiting, Held, Ended };

    // Why an exchange lease is refused while the line is listened to.
    static QString ListeningRefusal();

    ~LineLease() override; // ends the lease, or withdraws the request for it

    Kind LeaseKind() const { return kind_; }
    State LeaseState() const { return state_; }
    bool Held() const { return state_ == State::Held; }

    // The lease's request/reply transactions (an exchange lease's, usable once Granted; null for
    // a listening lease). Sending while the lease is not held fails the transaction as the port's
    // failure.
    PortTransactions* Transactions() const { return transactions_.get(); }

    // Gives the line back (see above); a request for it not granted yet is withdrawn. A
    // transaction still running is cancelled without a report. Nothing once ended.
    void End();

signals:
    // The line is the holder's now; from the event loop.
    void Granted();
    // A listening lease: bytes received, as they came, read at microseconds of the line's clock
    // (core/timing/line_clock.h).
    void BytesReceived(const QByteArray& bytes, qint64 microseconds);
    // The lease cannot be had (why, for the operator: a port's failure in its own words, which
    // WithPortAdvice explains); Ended follows. From the event loop.
    void Refused(const QString& why);
    // The port was lost while the lease was held (the session reports it too); the lease
    // stays held until End.
    void PortLost(const QString& message);
    // The lease is over: End was called, or the session went.
    void Ended();

private:
    friend class LineSession;
    LineLease(LineSession& session, Kind kind);

    QPointer<LineSession> session_;
    Kind kind_;
    State state_ = State::Waiting;
    std::unique_ptr<PortTransactions> transactions_;
};

} // namespace olvenor
