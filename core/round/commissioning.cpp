/*
 * Takes a new detector through a probe, a wait for confirmation, the assignment and two verifying
 * reads, with one request out at a time. A request goes out through StepRunner and its end comes
 * back to Answered, where step_ decides what the answer means and what is asked next. running_ is
 * the gate on this path: End clears it, and an answer that comes after that is dropped. Signals
 * may be handled directly by slots that call back in, so state is set before a signal goes out and
 * running_ is read again after one.
 */
#include "core/round/commissioning.h"

#include "core/round/round_values.h"
#include "engine/status_words.h"
#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "protocol/value_text.h"

#include <QLocale>

#include <variant>

namespace olvenor {

Commissioning::Commissioning(PortTransactions& transactions, const PortSettings& settings,
                             std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), runner_(std::make_unique<StepRunner>(transactions, settings, timeout, this))
{
    qRegisterMetaType<Outcome>();
    connect(runner_.get(), &StepRunner::Answered, this, &Commissioning::Answered);
}

Commissioning::~Commissioning()
{
    // Cleared first, so that an answer delivered while the runner is being cancelled gets no
    // further than the check in Answered and no signal leaves an object being destroyed.
    running_ = false;
    runner_->Cancel();
}

bool Commissioning::Start(int address)
{
    if (running_)
        return false;
    // Throws before a field is touched, so a bad address leaves the object idle and ready for
    // another Start.
    CheckRoundAddresses({address});
    address_ = address;
    step_ = Step::Probe;
    assignment_.clear();
    reading_.clear();
    running_ = true;
    runner_->Ask(Command::DataPoll, address_);
    return true;
}

void Commissioning::Confirm()
{
    // A second Confirm finds step_ already at Assign and does nothing, so the write is not sent
    // twice.
    if (!running_ || step_ != Step::WaitingConfirmation)
        return;
    step_ = Step::Assign;
    // The request goes to address 0 and the new address travels as its value: for address 17 the
    // value is 17.0.
    runner_->Ask(Command::AssignAddress, 0, double(address_));
}

void Commissioning::Cancel()
{
    if (!running_ || (step_ != Step::Probe && step_ != Step::WaitingConfirmation))
        return;
    runner_->Cancel();
    End(Outcome::Cancelled, QStringLiteral("ввод в работу отменён, адрес не присваивался"));
}

void Commissioning::Answered(const StepAnswer& answer)
{
    if (!running_)
        return;
    emit Exchanged(answer);
    // A slot of Exchanged may have called Cancel; going on would ask again after Finished.
    if (!running_)
        return;
    if (answer.kind == StepAnswer::Kind::PortFailed) {
        End(Outcome::PortFailed, answer.FailureText());
        return;
    }
    switch (step_) {
    case Step::Probe:
        // A refusal or garbled bytes also count as taken, since something sent them.
        if (answer.kind != StepAnswer::Kind::Silent) {
            End(Outcome::AddressTaken,
                QStringLiteral("адрес %1 занят: на нём отвечает датчик (%2); адрес не "
                               "присваивался")
                    .arg(address_)
                    .arg(answer.Good() ? QStringLiteral("ответ на запрос данных")
                                       : answer.FailureText()));
            return;
        }
        // Set before the signal, so that a slot may call Confirm straight from AddressFree.
        step_ = Step::WaitingConfirmation;
        emit AddressFree(address_);
        return;
    case Step::WaitingConfirmation:
        return;
    case Step::Assign:
        // A refusal ends the flow here; silence and garbled bytes go on to the check at the new
        // address.
        if (answer.kind == StepAnswer::Kind::Refused) {
            End(Outcome::Refused,
                QStringLiteral("присвоение адреса %1: %2").arg(address_).arg(answer.FailureText()));
            return;
        }
        // Without an acknowledgement the detector may have taken the address all the same:
        // whether it answers there tells.
        assignment_ =
            answer.Good()
                ? QStringLiteral("присвоение подтверждено")
                : QStringLiteral("присвоение не подтверждено (%1)").arg(answer.FailureText());
        step_ = Step::VerifyData;
        runner_->Ask(Command::DataPoll, address_);
        return;
    case Step::VerifyData:
        if (!answer.Good()) {
            End(Outcome::NotAnswering, QStringLiteral("%1; на адресе %2 датчик не отвечает: %3")
                                           .arg(assignment_)
                                           .arg(address_)
                                           .arg(answer.FailureText()));
            return;
        }
        if (const auto* data = std::get_if<ConcentrationReading>(&answer.reply)) {
            try {
                reading_ =
                    QString::fromStdString(ValueToText(BcdToFloat(data->concentration),
                                                       QLocale().decimalPoint().toStdString())) +
                    QStringLiteral(" %НКПР");
            } catch (const Error&) {
                // A value that does not decode does not stop the flow, because the detector did
                // answer at its address.
                reading_ = QStringLiteral("показание не читается");
            }
        }
        step_ = Step::VerifyStatus;
        runner_->Ask(Command::Status, address_);
        return;
    case Step::VerifyStatus: {
        QString status;
        if (const auto* read = std::get_if<StatusReading>(&answer.reply))
            status = QString::fromUtf8(StatusWord(read->kind).data(),
                                       qsizetype(StatusWord(read->kind).size()));
        else
            status = QStringLiteral("статус: ") + answer.FailureText();
        // The data request was already answered, so a failed status read changes the text but not
        // the outcome.
        End(Outcome::Commissioned, QStringLiteral("%1; датчик отвечает на адресе %2: %3, %4")
                                       .arg(assignment_)
                                       .arg(address_)
                                       .arg(reading_, status));
        return;
    }
    }
}

void Commissioning::End(Outcome outcome, const QString& detail)
{
    // Cleared before the signal, so that a slot of Finished can call Start again at once.
    running_ = false;
    emit Finished(outcome, detail);
}

} // namespace olvenor
