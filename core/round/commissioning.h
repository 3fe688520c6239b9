#pragma once

#include "core/round/step_runner.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace olvenor {

class PortTransactions;
struct PortSettings;

// Putting a new detector on a line: it is given an address through address 0, which every
// detector connected takes, so it must be connected alone. In order:
//   1. the address is asked on the line: a detector that answers there (a reply, a refusal or
//      garbled bytes) means it is taken, and nothing is written;
//   2. AddressFree: the caller has the technician confirm, then Confirm sends the assignment to
//      address 0 (or Cancel ends it, nothing written);
//   3. the address is asked again: the new detector must answer there, its reading and status.
// Asynchronous on the event loop, on a lease's transactions.
class Commissioning : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Commissioned, // it answers at the new address
        AddressTaken, // a detector answers there already: nothing written
        NotAnswering, // assigned, but nothing answers at the new address
        Refused,      // the detector refused the assignment
        Cancelled,
        PortFailed,
    };

    Commissioning(PortTransactions& transactions, const PortSettings& settings,
                  std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~Commissioning() override; // cancels without a report

    // Throws std::invalid_argument for an address outside 1..247; false while one runs.
    bool Start(int address);
    // After AddressFree only: sends the assignment.
    void Confirm();
    // Before the assignment is sent: ends with Cancelled, nothing written. Once it is sent the
    // flow goes on to its end (the detector has taken the address or not).
    void Cancel();
    bool Running() const { return running_; }
    int Address() const { return address_; }

signals:
    // Every request's end (the journal's and the register's input).
    void Exchanged(const olvenor::StepAnswer& answer);
    // Nothing answered at the address: it may be assigned once the technician confirms.
    void AddressFree(int address);
    // detail: why it ended so, in Russian; the reading taken at the new address when it
    // answered.
    void Finished(olvenor::Commissioning::Outcome outcome, const QString& detail);

private:
    enum class Step { Probe, WaitingConfirmation, Assign, VerifyData, VerifyStatus };
    void Answered(const StepAnswer& answer);
    void End(Outcome outcome, const QString& detail);

    std::unique_ptr<StepRunner> runner_;
    int address_ = 0;
    Step step_ = Step::Probe;
    QString assignment_; // how the assignment was answered
    QString reading_;
    bool running_ = false;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::Commissioning::Outcome)
