#pragma once

#include "cli/command_line.h"
#include "cli/exchange_outcome.h"
#include "cli/records.h"
#include "core/session/bus_scan.h"
#include "core/session/transactions.h"
#include "engine/commands.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace olvenor {
class LineLease;
class LineSession;
} // namespace olvenor

namespace olvenor::cli {

// What a command did on a detector, as it did it: a write acknowledged (the value as sent), a
// reading taken. For the register.
struct DetectorChange {
    Command command = Command::DataPoll;
    std::int32_t address = 0; // the detector's; the new one for an assignment
    std::optional<double> value{};
    std::optional<ChecksumReading> checksum{};
    std::optional<std::pair<double, double>> thresholds{};
};

// Carries out one command on the session's port, on the event loop, request after request through
// the transactions of a lease of the line, and prints its records. Finished tells the exit status
// once, from the event loop; the port is closed by then.
class CommandRun : public QObject {
    Q_OBJECT
public:
    // device: the port's device, for messages.
    CommandRun(const CliOptions& options, LineSession& session, QString device,
               RecordOutput& output, QObject* parent = nullptr);
    ~CommandRun() override;

    // Opens the port and sends the first request (on a serial server, once it is connected).
    void Start();

    // Told of each change as the detector acknowledges it or a reading comes, before the run
    // goes on.
    void OnDetectorChange(std::function<void(const DetectorChange&)> changed)
    {
        changed_ = std::move(changed);
    }

    // The program is asked to end by a signal. A poll finishes the reading it is taking, prints
    // it and ends; the second signal, and the first for any other command, ends at once.
    void Stop(int signal);

signals:
    void Finished(int exitStatus);

private:
    using OnReply = std::function<void(const DecodedReply&)>;

    void Begin(); // the command's first request, on the open port
    // Begins once the port is open and the line is the run's.
    void BeginWhenReady();
    // A call of the session's, its failure told to *failure instead of taken as a loss.
    bool Call(const std::function<bool()>& call, QString* failure);
    void SessionFailed(const QString& message);

    // Sends the request, once any allowance for a late reply to an earlier one has run out.
    void Ask(Command command, std::int32_t address, const BcdValue* value, OnReply onReply);
    // A request sent, or waiting for the allowance: the exchange under way.
    bool Asking() const { return transactions_.Running() || lateReplyWait_.isActive(); }
    void Answered(const TransactionResult& result);
    void Failed(const ExchangeFailure& failure);
    void PortLost(const QString& message);

    void Read();
    void Thresholds();
    void WriteThreshold();
    void Correction();
    void Checksum();
    void AssignAddress();

    void Scan();
    void ScanAsking(int address, int done, int total, std::chrono::milliseconds left);
    void ScanFinished(ScanEnd end, const QString& failure);
    void PrintFound(const std::optional<ScanCutShort>& cutShort = std::nullopt);
    void ShowProgress(const QString& text);

    void Poll();
    void PollDone();
    void PollFailed(const ExchangeFailure& failure);
    void EndPolling();

    // The number in a reply's packed decimal; a failure when its digits do not read.
    std::optional<double> Number(const BcdValue& value);
    // Both thresholds of a reply, printed; nothing when one does not read or the line could not
    // be written (either is reported).
    std::optional<std::pair<double, double>> PrintThresholds(const DecodedReply& reply);
    bool Print(const Record& record);
    void End(int exitStatus);
    void CloseAndFinish(int exitStatus);
    void Complain(const QString& message);

    void Changed(const DetectorChange& change)
    {
        if (changed_)
            changed_(change);
    }

    std::function<void(const DetectorChange&)> changed_;
    const CliOptions& options_;
    LineSession& session_;
    QString device_;
    RecordOutput& output_;
    Records records_;
    std::unique_ptr<LineLease> lease_; // the line, from the start to the end of the run
    PortTransactions& transactions_;   // the lease's
    bool leased_ = false;              // the lease is granted
    QString* capture_ = nullptr;       // where a failure of the call under way goes
    bool started_ = false;             // the port is open and the command under way
    bool ended_ = false;
    int stopSignal_ = 0;

    // The exchange under way.
    Command asked_ = Command::DataPoll;
    std::int32_t askedAddress_ = 0;
    const BcdValue* askedValue_ = nullptr;
    OnReply onReply_;

    // A request whose reply did not (wholly) come in time may still be answered, and an
    // acknowledgement or a reading carries nothing that tells which request it answers: for as
    // long again as its time-out, nothing is sent and the port is not closed, so that such a
    // reply is dropped rather than taken for the next request's, in this run or the next.
    std::optional<std::chrono::steady_clock::time_point> lateReplyUntil_;
    QTimer lateReplyWait_; // holds the next request
    QTimer closeWait_;     // holds the end of the run
    int exitStatus_ = 0;

    // poll
    QTimer nextPoll_;
    std::chrono::steady_clock::time_point pollStart_;
    QDateTime pollTime_;
    std::optional<double> polledConcentration_;
    long long polls_ = 0;
    long long failedPolls_ = 0;

    // scan
    std::unique_ptr<BusScan> scan_;
    std::optional<ScanFinding> found_; // the address being asked, until the scan moves on
    int detectorsFound_ = 0;
    bool progressShown_ = false;
};

} // namespace olvenor::cli
