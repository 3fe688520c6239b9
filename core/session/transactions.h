#pragma once

#include "protocol/bcd_value.h"
#include "protocol/request_frame.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace olvenor {

class ComPort;

// How one request ended.
struct TransactionResult {
    enum class Outcome {
        Reply,      // the reply's expected length came in; crcIntact says whether it checks out
        Exception,  // the detector refused the request: its exception frame (MatchReply's)
        TimedOut,   // the time-out ran out first; bytes holds what had come by then
        PortFailed, // the port could not write or read, or went away; failure says why
    };
    Outcome outcome = Outcome::TimedOut;
    // Reply and Exception: the whole frame, CRC included. TimedOut: the bytes that came.
    std::vector<std::uint8_t> bytes;
    bool crcIntact = false;
    std::uint8_t exceptionCode = 0; // Exception only
    QString failure;                // PortFailed only: the port's message, as the window shows it
};

// Request/reply transactions on one serial port, for what asks the detector itself rather than
// through the exchange engine (a bus scan, a procedure, the command-line program). Asynchronous
// on the Qt event loop of the object's thread: Send writes the request and returns, the outcome
// comes later through Finished. One transaction at a time; let nothing else read the port while
// a transaction runs.
class PortTransactions : public QObject {
    Q_OBJECT
public:
    // Where the port's events come from: the port's own signals, or its owner, which passes on
    // only those of the time the line is this object's (a lease of a LineSession).
    enum class Events { FromPort, FromOwner };

    explicit PortTransactions(ComPort& port, QObject* parent = nullptr);
    PortTransactions(ComPort& port, Events events, QObject* parent = nullptr);
    ~PortTransactions() override; // a running transaction is cancelled

    // Starts a transaction: drops whatever was received and not read yet (it belongs to an
    // earlier exchange), writes the request's frame to address (the low 8 bits; 0 for a
    // broadcast request), closed by its CRC, with value for a write, and waits up to timeout,
    // counted from the end of the write, for ReplyLength(request) bytes, or for an exception
    // frame (address, function | 0x80, code, CRC: five bytes), whichever the second byte
    // announces.
    //
    // Returns true when the transaction started; Finished is then emitted exactly once, from
    // the event loop, unless it is cancelled first. Returns false, starting nothing and writing
    // nothing, while another transaction runs. Throws std::invalid_argument, writing nothing,
    // for a write without a value, a request that cannot be framed or a time-out that is not
    // positive.
    //
    // The frame is queued on the port (Send never waits for the line), and the time-out starts
    // once its last byte has left. A port that is closed, fails or cannot send the whole frame
    // within its write allowance ends the transaction as PortFailed. Bytes after a complete
    // reply are left to the next Send, which drops them.
    bool Send(const RequestSpec& request, std::int32_t address, const BcdValue* value,
              std::chrono::milliseconds timeout);

    // Ends the running transaction at once; nothing is reported for it, and a new one may be
    // sent right away. Its reply, if one still comes, is dropped by that Send. Nothing when
    // none runs.
    void Cancel();

    bool Running() const { return running_; }
    // Requests written so far.
    std::uint64_t Sent() const { return sent_; }
    // Whether this object may write to the line now (Events::FromOwner: its owner says; always
    // otherwise). A Send while it may not ends as PortFailed, writing nothing.
    void SetMayWrite(bool may);
    // The port is asked to report a reply's bytes when they are in together (ComPort::
    // AwaitTogether): the shortest frame that can answer (an exception's five bytes), then,
    // once the function byte has told which frame it is, the rest. Two wake-ups for a reply
    // rather than one for each byte of a line read as it crosses; the outcomes are the same
    // (what came short is taken at the time-out), and a port tap sees the bytes in fewer reads.
    // Off unless set.
    void SetRepliesWhole(bool whole) { repliesWhole_ = whole; }

    // The port's events, as its signals of the same names give them (Events::FromOwner).
    void BytesArrived();
    void PortLost(const QString& message);
    void WriteLeft();
    void WriteFailed(const QString& message);

signals:
    void Finished(const olvenor::TransactionResult& result);

private:
    void Collect();
    void TimeoutExpired();
    void Finish(TransactionResult result);
    void AwaitRest();
    void StopAwaiting();
    std::size_t Target() const;

    ComPort& port_;
    QTimer timeout_;
    std::chrono::milliseconds timeoutLength_{0};
    bool running_ = false;
    bool frameOnItsWay_ = false;
    std::uint64_t sent_ = 0;
    bool mayWrite_ = true;
    bool repliesWhole_ = false;
    std::int64_t awaiting_ = 0;    // bytes the port holds its report for; 0: none
    std::uint64_t generation_ = 0; // tells a report queued for a cancelled transaction apart
    std::array<std::uint8_t, 6> request_{}; // the request's first bytes: all a reply answers to
    std::vector<std::uint8_t> received_;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::TransactionResult)
