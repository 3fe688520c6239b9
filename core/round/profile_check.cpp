/*
 * Reads thresholds and then the checksum of one detector after another, gathering both into
 * check_. AskNext opens a detector with its first request; Answered files the reply, asks the
 * second or emits Checked, and moves next_ on. A failed read is noted and the run continues, while
 * a failed port ends it. Slots may call Stop during a signal, which is why running_ is read again
 * after an emit.
 */
#include "core/round/profile_check.h"

#include "core/round/round_values.h"

#include <variant>

namespace olvenor {

ProfileCheck::ProfileCheck(PortTransactions& transactions, const PortSettings& settings,
                           std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), runner_(std::make_unique<StepRunner>(transactions, settings, timeout, this))
{
    qRegisterMetaType<DetectorCheck>();
    qRegisterMetaType<RunEnd>();
    connect(runner_.get(), &StepRunner::Answered, this, &ProfileCheck::Answered);
}

ProfileCheck::~ProfileCheck()
{
    running_ = false;
    runner_->Cancel();
}

bool ProfileCheck::Start(std::vector<int> addresses)
{
    if (running_)
        return false;
    // Also rejects an empty list, which lets AskNext index the first address without a check.
    CheckRoundAddresses(addresses);
    addresses_ = std::move(addresses);
    next_ = 0;
    running_ = true;
    AskNext();
    return true;
}

void ProfileCheck::AskNext()
{
    // Starts from a blank result, so that nothing read from the previous detector carries over.
    check_ = DetectorCheck{};
    check_.address = addresses_[next_];
    emit Asking(check_.address, int(next_), int(addresses_.size()));
    if (running_)
        runner_->Ask(Command::ReadThresholds, check_.address);
}

void ProfileCheck::Answered(const StepAnswer& answer)
{
    if (!running_)
        return;
    emit Exchanged(answer);
    if (!running_)
        return;
    if (answer.kind == StepAnswer::Kind::PortFailed) {
        End(RunEnd::PortFailed, answer.detail);
        return;
    }
    // Answers to both requests arrive here; the command tells which one this is.
    const bool thresholds = answer.command == Command::ReadThresholds;
    if (answer.Good()) {
        if (const auto* read = std::get_if<ThresholdsReading>(&answer.reply)) {
            check_.read.thresholds = ThresholdsOf(*read);
            if (!check_.read.thresholds)
                check_.failures << QStringLiteral("пороги: значение не читается");
        } else if (const auto* checksum = std::get_if<ChecksumReading>(&answer.reply)) {
            check_.read.checksum = ChecksumHex(*checksum);
        }
    } else {
        check_.failures << (thresholds ? QStringLiteral("пороги: ")
                                       : QStringLiteral("контрольная сумма: ")) +
                               answer.FailureText();
    }
    // A detector that does not answer at all is not kept waiting for twice.
    if (thresholds && answer.kind != StepAnswer::Kind::Silent) {
        runner_->Ask(Command::Checksum, check_.address);
        return;
    }
    emit Checked(check_);
    if (!running_)
        return;
    // Counts the detector just finished: with 3 addresses next_ goes 1, 2, 3, and at 3 the run is
    // complete.
    if (++next_ == addresses_.size()) {
        End(RunEnd::Completed, {});
        return;
    }
    AskNext();
}

void ProfileCheck::Stop()
{
    if (!running_)
        return;
    // The runner's Cancel emits no Answered itself, so the end is reported from here.
    runner_->Cancel();
    End(RunEnd::Stopped, {});
}

void ProfileCheck::End(RunEnd end, const QString& failure)
{
    running_ = false;
    emit Finished(end, failure);
}

} // namespace olvenor
