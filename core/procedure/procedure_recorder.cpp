/*
 * Follows one procedure run through its signals and records it twice: as readable lines for the
 * journal and as structured events for the register's sink. Started fixes the id, certificate
 * number and checksum that later events refer to, Happened records the steps and corrections and
 * collects timed marks, and Finished writes the end. Nothing goes to the sink before Started,
 * though the journal and the marks already work. A write that fails is kept in faults_ and does
 * not stop the run.
 */
#include "core/procedure/procedure_recorder.h"

#include "register/detector_register.h"
#include "register/register_ids.h"

#include <QDateTime>
#include <QLocale>

namespace olvenor {

namespace {

// Two decimals with a decimal comma: 12.5 is shown as "12,50".
QString Shown(double value)
{
    return QLocale(QLocale::Russian).toString(value, 'f', 2);
}

} // namespace

// The sink holds the register by reference, so the register must outlive every recorder given it.
// An empty result means the event was written; otherwise it is the text of the fault.
ProcedureRecorder::EventSink ProcedureRecorder::SinkOf(DetectorRegister& reg)
{
    return [&reg](const RegisterEvent& event) -> std::optional<QString> {
        const DetectorRegister::Written written = reg.Write(event);
        if (written.fault)
            return FaultText(*written.fault);
        return std::nullopt;
    };
}

// The title is taken from the run's plan here, not in Started, so a procedure that never starts
// still has its name in the journal.
ProcedureRecorder::ProcedureRecorder(ProcedureRun& run, EventSink sink, Where where,
                                     JournalLine journal, QObject* parent)
    : QObject(parent), run_(run), sink_(std::move(sink)), where_(std::move(where)),
      journal_(std::move(journal)), title_(ProcedureTitle(run.Plan().plan.kind))
{
    connect(&run_, &ProcedureRun::Started, this, &ProcedureRecorder::Started);
    connect(&run_, &ProcedureRun::Happened, this, &ProcedureRecorder::Happened);
    connect(&run_, &ProcedureRun::Finished, this, &ProcedureRecorder::Finished);
}

void ProcedureRecorder::Journal(const QString& text)
{
    if (journal_)
        journal_(title_ + QStringLiteral(": ") + text);
}

QString ProcedureRecorder::Write(EventKind kind, QJsonObject data)
{
    // Without a sink this is no fault: the id is empty, faults_ stays as it was, and the journal
    // alone keeps the record.
    if (!sink_)
        return {};
    const RegisterEvent event =
        MakeEvent(kind, where_.author, QDateTime::currentDateTime(), where_.place, std::move(data));
    if (const std::optional<QString> fault = sink_(event)) {
        // Each text is kept once: a register that refuses twenty steps for the same reason leaves
        // one entry, not twenty.
        if (!faults_.contains(*fault))
            faults_ << *fault;
        return {};
    }
    return event.id;
}

void ProcedureRecorder::Started()
{
    // Current() is used unchecked, so the run must have its procedure in place before it emits
    // Started.
    const ProcedurePlan& plan = run_.Current()->Plan();
    // The id comes first because the certificate number is made from it, and start_ must be
    // complete before StartedData reads it below.
    start_.procedure = NewRegisterId();
    start_.kind = plan.kind;
    start_.certificate = CertificateNumber(plan.kind, QDate::currentDate(), start_.procedure);
    start_.plan = plan;
    start_.cylinder = where_.cylinder;
    start_.checksum = run_.Checksum();
    started_ = true;

    QString opening = QStringLiteral("начата, протокол %1, газ %2 %НКПР")
                          .arg(start_.certificate, Shown(plan.spanGas));
    if (where_.cylinder)
        opening +=
            QStringLiteral(", ПГС: ") + CylinderText(*where_.cylinder, QLocale(QLocale::Russian));
    Journal(opening);
    Journal(QStringLiteral("контрольная сумма ПО %1, ПОРОГ1 %2, ПОРОГ2 %3")
                .arg(start_.checksum,
                     plan.threshold1 ? Shown(*plan.threshold1) : QStringLiteral("?"),
                     plan.threshold2 ? Shown(*plan.threshold2) : QStringLiteral("?")));
    Write(EventKind::ProcedureStarted, StartedData(start_));
    Write(EventKind::ChecksumRead, {{QStringLiteral("checksum"), start_.checksum}});
    // The event needs both thresholds. With only the first known, at 10, the journal shows "10,00"
    // and "?", and no ThresholdsRead is written.
    if (plan.threshold1 && plan.threshold2)
        Write(EventKind::ThresholdsRead, {{QStringLiteral("threshold1"), *plan.threshold1},
                                          {QStringLiteral("threshold2"), *plan.threshold2}});
}

void ProcedureRecorder::Happened(const ProcedureEvent& event)
{
    const QString text = QString::fromStdString(event.text);
    Journal(text);
    using Kind = ProcedureEvent::Kind;
    // Marks are collected before the check of started_, so an event that comes ahead of Started
    // still leaves its mark and its journal line.
    switch (event.kind) {
    case Kind::GasMarked:
        marks_.push_back({event.timeMs, QStringLiteral("газ подан")});
        break;
    case Kind::GasRemoved:
        marks_.push_back({event.timeMs, QStringLiteral("газ снят")});
        break;
    case Kind::CorrectionAnswered:
        marks_.push_back({event.timeMs, event.step == Step::ZeroCorrection
                                            ? QStringLiteral("корр. нуля")
                                            : QStringLiteral("корр. чувств.")});
        break;
    case Kind::StepStarted:
        // The mark hangs on the exact wording of the event's text: if the run words it
        // differently, the mark is lost without any error.
        if (event.step == Step::ZeroGas && event.text == "нулевой газ подан")
            marks_.push_back({event.timeMs, QStringLiteral("ноль")});
        break;
    default:
        break;
    }
    // Before Started there is no procedure id for an event to refer to.
    if (!started_)
        return;
    QJsonObject data{{QStringLiteral("procedure"), start_.procedure},
                     {QStringLiteral("step"), StepName(event.step)},
                     {QStringLiteral("text"), text}};
    if (event.value)
        data.insert(QStringLiteral("value"), *event.value);
    // There is no default case: a kind added without a case of its own would be written as a step
    // with no "state".
    switch (event.kind) {
    case Kind::StepStarted:
        data.insert(QStringLiteral("state"), QStringLiteral("started"));
        break;
    case Kind::StepDone:
        data.insert(QStringLiteral("state"), QStringLiteral("done"));
        break;
    case Kind::ValueTaken:
        data.insert(QStringLiteral("state"), QStringLiteral("value"));
        break;
    case Kind::GasMarked:
    case Kind::GasRemoved:
        data.insert(QStringLiteral("state"), QStringLiteral("mark"));
        break;
    case Kind::AlarmTripped:
    case Kind::AlarmCleared:
        data.insert(QStringLiteral("state"), QStringLiteral("alarm"));
        data.insert(QStringLiteral("alarm"), event.alarm);
        break;
    case Kind::ExpiryOverridden:
        data.insert(QStringLiteral("state"), QStringLiteral("override"));
        break;
    case Kind::CorrectionAnswered: {
        // Takes the last correction for the one just answered, so the run must add it to its
        // result before emitting this event.
        const std::vector<CorrectionMade>& made = run_.Current()->Result().corrections;
        if (!made.empty() && made.back().answer == Answer::Acknowledged) {
            QJsonObject correction{{QStringLiteral("procedure"), start_.procedure},
                                   {QStringLiteral("sent"), made.back().sent},
                                   {QStringLiteral("before"), made.back().before},
                                   {QStringLiteral("checksum"), start_.checksum}};
            // Only a span correction records the cylinder; a zero correction is written without
            // one even when a cylinder is set.
            if (where_.cylinder && made.back().which == Correction::Span) {
                correction.insert(QStringLiteral("cylinder"), CylinderFields(*where_.cylinder));
                correction.insert(QStringLiteral("cylinder_expired"),
                                  where_.cylinder->ExpiredOn(QDate::currentDate()));
            }
            Write(made.back().which == Correction::Zero ? EventKind::ZeroCorrection
                                                        : EventKind::SpanCorrection,
                  correction);
            // Returns rather than breaks, so an acknowledged correction is written once, as its
            // own kind of event, and not again as a step. Any other answer goes on as a step with
            // the state "answer".
            return;
        }
        data.insert(QStringLiteral("state"), QStringLiteral("answer"));
        break;
    }
    case Kind::CorrectionProposed:
    case Kind::CorrectionSent:
    case Kind::Finished:
        return; // the journal has them; the end's event has the outcome
    }
    Write(EventKind::ProcedureStep, data);
}

void ProcedureRecorder::Finished(const ProcedureResult& result, const QString& failure)
{
    // With no ProcedureStarted written there is nothing for an end event to close, so the failure
    // goes to the journal only.
    if (!started_) {
        Journal(QStringLiteral("не начата: ") + failure);
        return;
    }
    // endEvent_ is left empty if there is no sink or the write fails.
    endEvent_ = Write(EventKind::ProcedureEnded, EndedData(start_, result));
}

} // namespace olvenor
