#pragma once

#include "core/round/step_runner.h"
#include "register/site_profile.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace olvenor {

class PortTransactions;
struct PortSettings;

// A detector and the thresholds it is to have.
struct ThresholdTarget {
    int address = 0;
    ThresholdPair pair;
};

// How writing one detector's thresholds ended: done only when both writes were acknowledged and
// both thresholds read back as written; otherwise reason says what failed ("ПОРОГ2: отказ
// датчика: 04 (отказ устройства)", "прочитано ПОРОГ1 9 вместо 7").
struct ThresholdWriteResult {
    int address = 0;
    ThresholdPair pair;
    bool done = false;
    QString reason;
    std::optional<ThresholdPair> readBack;
    bool firstAcknowledged = false;
    bool secondAcknowledged = false;
};

// "Записать пороги": to each detector in turn, ПОРОГ1, then ПОРОГ2, then the thresholds read back
// (also after a failed write, which may have been taken all the same). Every write goes to the
// detector's own address, never to address 0. Stop lets the detector under way finish (a
// detector is never left with one threshold of the two written while the technician believes it
// untouched) and asks no other. Asynchronous on the event loop.
class ThresholdWrite : public QObject {
    Q_OBJECT
public:
    ThresholdWrite(PortTransactions& transactions, const PortSettings& settings,
                   std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~ThresholdWrite() override; // stops without a report

    // Starts with the first detector. Throws std::invalid_argument, sending nothing, for an
    // address outside 1..247 (0 among them), a pair that cannot be a profile's
    // (ThresholdPairFault) or no target; false while a write runs.
    bool Start(std::vector<ThresholdTarget> targets);
    // No detector after the one under way; Finished(Stopped) once it is done, at once between
    // detectors.
    void Stop();
    bool Running() const { return running_; }
    bool Stopping() const { return stopping_; }

signals:
    void Asking(int address, int done, int total);
    // Every request's end (the journal's and the register's input).
    void Exchanged(const olvenor::StepAnswer& answer);
    void Written(const olvenor::ThresholdWriteResult& result);
    void Finished(olvenor::RunEnd end, const QString& failure);

private:
    void AskNext();
    void Answered(const StepAnswer& answer);
    void DetectorDone();
    void End(RunEnd end, const QString& failure);

    std::unique_ptr<StepRunner> runner_;
    std::vector<ThresholdTarget> targets_;
    std::size_t next_ = 0;
    ThresholdWriteResult result_;
    QStringList failures_;
    bool running_ = false;
    bool inDetector_ = false; // its writes and read back under way
    bool stopping_ = false;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::ThresholdWriteResult)
