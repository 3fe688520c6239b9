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
#include <vector>

namespace olvenor {

class ComPort;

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

// Polls every detector of a line in turn, without end: to each address the data request, and to
// one that answered it the status request right after, each with its own reply time-out, a
// silence of 3.5 characters kept before every request. A round asks each address once; rounds
// follow each other at once (the line's pace) or start an interval apart.
//
// The poller opens the port itself and, when it fails or is lost, says so once and opens it
// again after a pause that grows to 30 s. Asynchronous on the event loop: nothing waits.
class RoundPoller : public QObject {
    Q_OBJECT
public:
    struct Plan {
        std::vector<std::int32_t> addresses;          // 1..247 each, in the order asked
        std::chrono::milliseconds interval{0};        // between round starts; 0: the line's pace
        std::chrono::milliseconds replyTimeout{1000}; // from the request's last byte
    };

    RoundPoller(ComPort& port, Plan plan, QObject* parent = nullptr);

    // Opens the port and starts the first round.
    void Start();
    // Ends the request under way (nothing more is reported) and closes the port.
    void Stop();

    bool PortUp() const { return portUp_; }

signals:
    void ReadingTaken(const olvenor::DetectorReading& reading);
    // Every request's end; detail says what went wrong, empty for a good one.
    void ExchangeEnded(std::int32_t address, olvenor::Command command,
                       olvenor::RoundExchange outcome, const QString& detail);
    void PortOpened();
    // The port failed to open or was lost; it is opened again after a pause.
    void PortClosed(const QString& why);

private:
    void Open();
    void Opened();
    void Lost(const QString& why);
    void Ask();
    void Answered(const TransactionResult& result);
    void NextDetector();

    ComPort& port_;
    Plan plan_;
    PortTransactions transactions_;
    QTimer gap_;    // the silence before the next request, or the wait for the next round
    QTimer reopen_; // the pause before the port is opened again
    std::chrono::milliseconds silence_{1};
    std::chrono::seconds reopenPause_{1};
    std::chrono::steady_clock::time_point roundStart_;
    std::size_t next_ = 0; // index into plan_.addresses
    Command asking_ = Command::DataPoll;
    double concentration_ = 0;
    bool running_ = false;
    bool portUp_ = false;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::DetectorReading)
