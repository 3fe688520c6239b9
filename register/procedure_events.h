#pragma once

#include "procedure/procedure.h"
#include "register/cylinder.h"
#include "register/register_event.h"
#include "register/register_fault.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace olvenor {

class DetectorRegister;

// How a procedure is kept in the register: a "procedure_started" event first, then its steps
// ("procedure_step", started and done), the corrections it sent (zero_correction and
// span_correction with its id in "procedure"), and last the "procedure_ended" event with the
// outcome and every result. A start without an end is a procedure the program did not live to
// finish: InterruptProcedures records it as interrupted.

QString ProcedureKindName(ProcedureKind kind); // "calibration", "function_test"
QString ProcedureTitle(ProcedureKind kind); // "Калибровка", "Проверка срабатывания"
QString StepName(Step step);                // "zero_gas"...
QString OutcomeName(Outcome outcome); // "passed", "failed", "interrupted"

// The certificate's number: the kind's letter, the day, the procedure id's first eight digits:
// "К-20260516-1A2B3C4D".
QString CertificateNumber(ProcedureKind kind, const QDate& day, const QString& procedureId);

struct ProcedureStart {
    QString procedure; // its id (a UUID)
    ProcedureKind kind = ProcedureKind::Calibration;
    QString certificate;
    ProcedurePlan plan;
    std::optional<Cylinder> cylinder;
    QString checksum;
};
QJsonObject StartedData(const ProcedureStart& start);
QJsonObject RuleFields(const DecisionRule& rule);
QJsonObject ResultFields(const ProcedureResult& result);
QJsonObject EndedData(const ProcedureStart& start, const ProcedureResult& result);

// A procedure as the register holds it (for a visit's report, a detector's card).
struct ProcedureEntry {
    QString procedure;
    QString detector;
    std::optional<int> address;
    ProcedureKind kind = ProcedureKind::Calibration;
    QString certificate;
    QDateTime started;
    QDateTime ended;  // invalid while it has no end
    QString outcome;  // OutcomeName; empty while it has no end
    QString verdict;  // "годен", "не годен: ...", "прервано: ..."
    QString lastStep; // StepName
    QString endEvent; // the id of its procedure_ended event
};

// Every procedure of the register, oldest first; for one detector when detectorId is given.
std::vector<ProcedureEntry> Procedures(DetectorRegister& reg, const QString& detectorId = {});

// Records as interrupted every procedure that was started and has no end: "прервано: программа
// завершилась во время процедуры", with the last step it was at. Returns those so recorded
// (their entries, as ended now), or the fault.
struct Interrupted {
    std::vector<ProcedureEntry> entries;
    std::optional<RegisterFault> fault;
};
Interrupted InterruptUnfinished(DetectorRegister& reg, const EventAuthor& author,
                                const QDateTime& time);

} // namespace olvenor
