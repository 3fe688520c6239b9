#pragma once

#include "engine/replies.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

namespace olvenor {

class PortTransactions;
struct CommandRow;
struct TransactionResult;

// What one request of a scan got.
struct ScanAnswer {
    enum class Kind {
        NotAsked,
        Good,    // a reply that checks out; reading says what it said
        Refused, // a Modbus exception from the detector
        Garbled, // twice a reply that did not check out (bad CRC, torn or foreign frame)
        Silent,  // nothing came within the time-out
    };
    Kind kind = Kind::NotAsked;
    DecodedReply reading{};
    std::uint8_t exceptionCode = 0;
};

// A detector found at an address, or a garbled answer there. Status and checksum are asked for
// only after a data request got a reply that checks out or an exception.
struct ScanFinding {
    int address = 0;
    ScanAnswer data;
    ScanAnswer status;
    ScanAnswer checksum;
    // More than one detector answering at once garbles every reply; so does noise.
    bool MaybeSeveralDetectors() const { return data.kind == ScanAnswer::Kind::Garbled; }
};

enum class ScanEnd { Completed, Stopped, PortFailed };

// Asks every address of a range whether a detector answers there: the data request, then for a
// detector that answers its status and its firmware checksum. One request at a time, each with
// the time-out the caller gives (ScanReplyTimeout computes it from the line settings); a reply
// that does not check out is asked for once more. Runs on the event loop of its thread, through
// the port's transactions, which nothing else may use meanwhile. Qt Core only: the scan dialog
// and the command-line program both drive it.
class BusScan : public QObject {
    Q_OBJECT
public:
    explicit BusScan(PortTransactions& transactions, QObject* parent = nullptr);
    ~BusScan() override; // stops a running scan without a report

    // Starts with the first address; false, starting nothing, while a scan runs or the
    // transactions are busy. Throws std::invalid_argument for a range outside 1..247 or
    // reversed, or a time-out that is not positive.
    bool Start(int first, int last, std::chrono::milliseconds timeout);
    // Ends a running scan at once: the request on the line is given up and Finished(Stopped) is
    // emitted before Stop returns. Nothing when none runs.
    void Stop();
    bool Running() const { return running_; }

    // The scan's estimate of the time still to go at address: the addresses left, each waited
    // for in full.
    std::chrono::milliseconds TimeLeft(int address) const;

signals:
    // An address is being asked; done of total addresses are behind.
    void Asking(int address, int done, int total, std::chrono::milliseconds left);
    // What is known of a detector has grown: first its data, then its status, then its
    // checksum. A later report for the same address replaces the earlier one.
    void Found(const olvenor::ScanFinding& finding);
    // The scan is over: all addresses asked, stopped, or the port failed (failure says why).
    void Finished(olvenor::ScanEnd end, const QString& failure);

private:
    enum class Step { Data, Status, Checksum };

    void AskAddress();
    void Ask();
    void Answered(const TransactionResult& result);
    ScanAnswer Read(const TransactionResult& result) const;
    const CommandRow& Row() const;
    void End(ScanEnd end, const QString& failure);

    PortTransactions& transactions_;
    bool running_ = false;
    int first_ = 1;
    int last_ = 1;
    int address_ = 1;
    std::chrono::milliseconds timeout_{0};
    Step step_ = Step::Data;
    bool askedAgain_ = false;
    ScanFinding finding_;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::ScanFinding)
Q_DECLARE_METATYPE(olvenor::ScanEnd)
