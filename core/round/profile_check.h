#pragma once

#include "core/round/step_runner.h"
#include "register/site_profile.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace olvenor {

class PortTransactions;
struct PortSettings;

// What the check read of one detector: its thresholds and firmware checksum, and what could not
// be read, in Russian ("пороги: нет ответа").
struct DetectorCheck {
    int address = 0;
    DetectorSettingsRead read;
    QStringList failures;
};

// "Проверить все": reads each detector's thresholds and firmware checksum, one detector after
// another, on a lease's transactions. A detector that does not answer the first request is not
// asked the second. Reads only: nothing is written to any detector. Asynchronous on the event
// loop.
class ProfileCheck : public QObject {
    Q_OBJECT
public:
    ProfileCheck(PortTransactions& transactions, const PortSettings& settings,
                 std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~ProfileCheck() override; // stops without a report

    // Starts with the first address. Throws std::invalid_argument, asking nothing, for an
    // address outside 1..247 or an empty list; false while a check runs.
    bool Start(std::vector<int> addresses);
    // Ends at once: the read under way is given up and Finished(Stopped) is emitted before Stop
    // returns. Nothing when none runs.
    void Stop();
    bool Running() const { return running_; }

signals:
    void Asking(int address, int done, int total);
    // Every request's end (the journal's and the register's input).
    void Exchanged(const olvenor::StepAnswer& answer);
    void Checked(const olvenor::DetectorCheck& check);
    void Finished(olvenor::RunEnd end, const QString& failure);

private:
    void AskNext();
    void Answered(const StepAnswer& answer);
    void End(RunEnd end, const QString& failure);

    std::unique_ptr<StepRunner> runner_;
    std::vector<int> addresses_;
    std::size_t next_ = 0;
    DetectorCheck check_;
    bool running_ = false;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::DetectorCheck)
