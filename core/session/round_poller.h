#pragma once

#include "core/session/transactions.h"
#include "engine/commands.h"
#include "engine/replies.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace olvenor {

class LineLease;
class LineSession;

// How one request of a round ended.
enum class RoundExchange : std::uint8_t {
    Good,
    TimedOut,   // no reply, or only part of one, within the time-out
    BadCrc,     // a reply whose CRC does not check out
    Refused,    // a Modbus exception
    Invalid,    // an intact frame that does not answer the request, or a value that does not read
    PortFailed, // the port could not write or read, or went away
};
inline constexpr std::size_t kRoundExchangeCount = 6;

// One detector's reading: its concentration and the status asked for right after it.
struct DetectorReading {
    std::int32_t address = 0;
    double concentration = 0;
    StatusReading status;
    QDateTime time;                                 // when the status reply came in
    std::chrono::steady_clock::time_point answered; // the same moment, on the steady clock
};

// Polls every detector of a line in turn on an exchange lease of the line's session: to each
// address the data request, and to one that answered it the status request right after, each
// with its own reply time-out, a silence of 3.5 characters kept before every request. A round
// asks each address once; rounds follow each other at once (the line's pace) or start an
// interval apart, without end or for a set number of rounds.
//
// No reply says which request it answers. A detector's late reply to another address's request
// is told apart by its sender, and a late data reply (four data bytes) from a status reply (two)
// by its byte count; but a late reply to a data request reads exactly as the reply to the next
// data request to the same detector, and on the wire it would collide with the next detector's
// reply. So after a time-out nothing is sent for as long again, as olvenor-cli does: a reply
// that late can no longer come.
//
// The poller uses the port as the session has it: it never opens or closes it. While the port is
// not open it waits, and starts a new round once it is open again; the lease is held meanwhile
// (a lease outlives a lost port). Asynchronous on the event loop: nothing waits. The session
// outlives the poller.
class RoundPoller : public QObject {
    Q_OBJECT
public:
    struct Plan {
        std::vector<std::int32_t> addresses;          // 1..247 each, in the order asked
        std::chrono::milliseconds interval{0};        // between round starts; 0: the line's pace
        std::chrono::milliseconds replyTimeout{1000}; // from the request's last byte
        int rounds = 0;                               // then the lease ends; 0: without end
        // Each reply's rest reported once it is all in (PortTransactions::SetRepliesWhole):
        // fewer wake-ups for a program that polls for months, nothing else changes.
        bool repliesWhole = false;
    };

    RoundPoller(LineSession& session, Plan plan, QObject* parent = nullptr);
    ~RoundPoller() override; // ends the lease, nothing reported

    // Asks the session for an exchange lease; the first round starts once it is granted and the
    // port is open. Nothing while running.
    void Start();
    // Ends at once: the request under way is given up (nothing more is reported for it) and the
    // lease ended; the session keeps its engine off the line until a late reply can no longer
    // come. Ended follows before Stop returns. Nothing when not running.
    void Stop();
    // Ends the lease once the detector under way has had its turn (its data and status, or a
    // failure), before the next detector is asked: a reading is never cut in half. At once
    // between detectors or while the lease is still waiting.
    void FinishAfterDetector();

    bool Running() const { return lease_ != nullptr; }
    // The lease is held (the port open or not).
    bool Held() const;
    // The lease is held and the port open: rounds run.
    bool Polling() const;

signals:
    // A detector's turn begins (its data request is sent next).
    void Asking(std::int32_t address);
    void ReadingTaken(const olvenor::DetectorReading& reading);
    // Every request's end; detail says what went wrong, empty for a good one.
    void ExchangeEnded(std::int32_t address, olvenor::Command command,
                       olvenor::RoundExchange outcome, const QString& detail);
    // A detector's turn ended without a reading: the request that failed, how and why.
    void DetectorFailed(std::int32_t address, olvenor::Command command,
                        olvenor::RoundExchange outcome, const QString& detail);
    // Every address of the plan has been asked once more.
    void RoundEnded(int rounds);
    // The lease is given back: the rounds asked for are done, FinishAfterDetector or Stop was
    // called, or the session went away.
    void Ended();

private:
    void Granted();
    void PortStateChanged();
    void Ask();
    void Answered(const TransactionResult& result);
    void NextDetector();
    void EndLease();
    void Schedule(std::chrono::milliseconds atLeast);

    LineSession& session_;
    Plan plan_;
    std::unique_ptr<LineLease> lease_;
    PortTransactions* transactions_ = nullptr; // the lease's, while held
    QTimer gap_; // the silence before the next request, a late reply's wait, the next round's
    std::chrono::milliseconds silence_{1};
    std::chrono::steady_clock::time_point roundStart_;
    std::chrono::steady_clock::time_point quietUntil_; // after a time-out
    std::size_t next_ = 0;                             // index into plan_.addresses
    Command asking_ = Command::DataPoll;
    double concentration_ = 0;
    int rounds_ = 0;
    bool paused_ = false;    // the lease held, the port not open: a new round when it is
    bool inTurn_ = false;    // a detector's data asked for, its turn not over
    bool finishing_ = false; // the lease ends after this detector
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::DetectorReading)
