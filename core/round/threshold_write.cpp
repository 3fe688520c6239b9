/*
 * Writes two thresholds to a list of detectors as a chain of callbacks, one request at a time.
 * Start checks the list, AskNext sends the first write, and Answered picks the follow-up request
 * from the command just answered. DetectorDone closes a detector after its read back and moves
 * next_ on. running_ is tested again after signals, since a receiver's slot may have ended the
 * run.
 */
#include "core/round/threshold_write.h"

#include "core/round/round_values.h"

#include <QLocale>

#include <stdexcept>
#include <variant>

namespace olvenor {

// The runner has two owners, this object as its QObject parent and runner_. The member is
// destroyed before the QObject base and leaves the child list, so it is deleted once.
ThresholdWrite::ThresholdWrite(PortTransactions& transactions, const PortSettings& settings,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), runner_(std::make_unique<StepRunner>(transactions, settings, timeout, this))
{
    qRegisterMetaType<ThresholdWriteResult>();
    qRegisterMetaType<RunEnd>();
    connect(runner_.get(), &StepRunner::Answered, this, &ThresholdWrite::Answered);
}

ThresholdWrite::~ThresholdWrite()
{
    running_ = false;
    runner_->Cancel();
}

bool ThresholdWrite::Start(std::vector<ThresholdTarget> targets)
{
    if (running_)
        return false;
    // The whole list is checked before a member changes, so one bad pair in the last target means
    // no detector is written.
    std::vector<int> addresses;
    for (const ThresholdTarget& target : targets) {
        addresses.push_back(target.address);
        if (const std::optional<QString> fault = ThresholdPairFault(target.pair))
            throw std::invalid_argument(fault->toStdString());
    }
    CheckRoundAddresses(addresses);
    targets_ = std::move(targets);
    next_ = 0;
    running_ = true;
    stopping_ = false;
    AskNext();
    return true;
}

void ThresholdWrite::AskNext()
{
    const ThresholdTarget& target = targets_[next_];
    result_ = ThresholdWriteResult{};
    result_.address = target.address;
    result_.pair = target.pair;
    failures_.clear();
    // Set before Asking goes out: Stop from a receiver's slot then marks stopping_, and this
    // detector is still written and read back.
    inDetector_ = true;
    emit Asking(target.address, int(next_), int(targets_.size()));
    if (running_)
        runner_->Ask(Command::WriteThreshold1, target.address, target.pair.threshold1);
}

void ThresholdWrite::Answered(const StepAnswer& answer)
{
    if (!running_)
        return;
    emit Exchanged(answer);
    if (!running_)
        return;
    // With the port failed no read back is tried, and the reason is the port's failure alone,
    // without what failures_ had gathered.
    if (answer.kind == StepAnswer::Kind::PortFailed) {
        result_.reason = answer.FailureText();
        emit Written(result_);
        End(RunEnd::PortFailed, answer.detail);
        return;
    }
    switch (answer.command) {
    case Command::WriteThreshold1:
        result_.firstAcknowledged = answer.Good();
        if (!answer.Good()) {
            failures_ << QStringLiteral("ПОРОГ1: ") + answer.FailureText();
            // The second is not written after the first failed: read back what it holds.
            runner_->Ask(Command::ReadThresholds, result_.address);
            return;
        }
        runner_->Ask(Command::WriteThreshold2, result_.address, result_.pair.threshold2);
        return;
    case Command::WriteThreshold2:
        result_.secondAcknowledged = answer.Good();
        if (!answer.Good())
            failures_ << QStringLiteral("ПОРОГ2: ") + answer.FailureText();
        runner_->Ask(Command::ReadThresholds, result_.address);
        return;
    default:
        break;
    }
    const auto* read = std::get_if<ThresholdsReading>(&answer.reply);
    if (answer.Good() && read)
        result_.readBack = ThresholdsOf(*read);
    if (!answer.Good()) {
        failures_ << QStringLiteral("обратное чтение: ") + answer.FailureText();
    } else if (!result_.readBack) {
        failures_ << QStringLiteral("обратное чтение: значение не читается");
    } else {
        SiteProfile written;
        written.thresholds = result_.pair;
        for (const Deviation& deviation :
             Deviations(written, {}, {result_.readBack, {}}, QLocale()))
            failures_ << QStringLiteral("прочитано ") + DeviationText(deviation);
    }
    DetectorDone();
}

void ThresholdWrite::DetectorDone()
{
    // A refused ПОРОГ1 leaves done false even when the read back equals the wanted pair, since
    // failures_ already holds its text.
    result_.done = failures_.isEmpty() && result_.firstAcknowledged && result_.secondAcknowledged;
    result_.reason = failures_.join(QStringLiteral("; "));
    // Cleared before Written goes out, so Stop from a receiver's slot ends the run there.
    inDetector_ = false;
    emit Written(result_);
    if (!running_)
        return;
    // The end of the list is tested before stopping_: with 3 targets, a Stop during the third
    // raises next_ to 3 and the run ends as Completed.
    if (++next_ == targets_.size()) {
        End(RunEnd::Completed, {});
        return;
    }
    if (stopping_) {
        End(RunEnd::Stopped, {});
        return;
    }
    AskNext();
}

void ThresholdWrite::Stop()
{
    if (!running_)
        return;
    if (inDetector_) {
        stopping_ = true;
        return;
    }
    runner_->Cancel();
    End(RunEnd::Stopped, {});
}

void ThresholdWrite::End(RunEnd end, const QString& failure)
{
    running_ = false;
    inDetector_ = false;
    stopping_ = false;
    emit Finished(end, failure);
}

} // namespace olvenor
