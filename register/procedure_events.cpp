/*
 * Translates guided procedures to and from register events. StartedData and EndedData build the
 * JSON of the first and last event; Procedures scans the register and joins start, steps and end
 * by the procedure's id into one entry each. InterruptUnfinished uses that scan to find starts
 * without an end and writes the ends itself. The key names and the name functions are the shared
 * format: what one side writes, the other side, and the due date's rule in CountsAsCalibration,
 * read back as text.
 */
#include "register/procedure_events.h"

#include "register/detector_register.h"

#include <QHash>
#include <QJsonArray>

#include <cmath>

namespace olvenor {

namespace {

const QString kProcedure = QStringLiteral("procedure");

// Writes no key for an absent or non-finite value, as JSON has no number for NaN or infinity.
// 1.23456 becomes 12345.6, is rounded to 12346 and stored as 1.2346.
void Put(QJsonObject& data, const char* key, const std::optional<double>& value)
{
    // Four decimals: what the detector's six digits and a millisecond's clock carry.
    if (value && std::isfinite(*value))
        data.insert(QString::fromLatin1(key), std::round(*value * 1e4) / 1e4);
}

// The text is stored in the register. Failed shares the ending after the switch and is written as
// "unanswered".
QString AnswerName(Answer answer)
{
    switch (answer) {
    case Answer::Acknowledged:
        return QStringLiteral("acknowledged");
    case Answer::Refused:
        return QStringLiteral("refused");
    case Answer::Failed:
        break;
    }
    return QStringLiteral("unanswered");
}

// Any text but the function test's name, a missing one included, reads as a calibration.
ProcedureKind KindFrom(const QJsonObject& data)
{
    return data.value(QStringLiteral("procedure_kind")).toString() ==
                   ProcedureKindName(ProcedureKind::FunctionTest)
               ? ProcedureKind::FunctionTest
               : ProcedureKind::Calibration;
}

} // namespace

QString ProcedureKindName(ProcedureKind kind)
{
    // KindFrom compares stored text with this one, so a changed spelling would make function tests
    // already recorded read as calibrations.
    return kind == ProcedureKind::Calibration ? QStringLiteral("calibration")
                                              : QStringLiteral("function_test");
}

QString ProcedureTitle(ProcedureKind kind)
{
    return kind == ProcedureKind::Calibration ? QStringLiteral("Калибровка")
                                              : QStringLiteral("Проверка срабатывания");
}

// The name is stored with the end event and kept as text in ProcedureEntry::lastStep, so a renamed
// step no longer matches the events already written.
QString StepName(Step step)
{
    switch (step) {
    case Step::ZeroGas:
        return QStringLiteral("zero_gas");
    case Step::ZeroCorrection:
        return QStringLiteral("zero_correction");
    case Step::ZeroCheck:
        return QStringLiteral("zero_check");
    case Step::SpanGas:
        return QStringLiteral("span_gas");
    case Step::SpanCorrection:
        return QStringLiteral("span_correction");
    case Step::SpanCheck:
        return QStringLiteral("span_check");
    case Step::GasRemoval:
        return QStringLiteral("gas_removal");
    case Step::Done:
        break;
    }
    return QStringLiteral("done");
}

QString OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Passed:
        return QStringLiteral("passed");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

QString CertificateNumber(ProcedureKind kind, const QDate& day, const QString& procedureId)
{
    // The dashes are taken out of a copy before eight characters are cut: "1a2b3c4d-5e6f-..."
    // gives "1A2B3C4D". Only part of the id is used, so the number is shorter than the id but not
    // unique by construction.
    QString digits = procedureId;
    digits.remove(QLatin1Char('-'));
    return QStringLiteral("%1-%2-%3")
        .arg(kind == ProcedureKind::Calibration ? QStringLiteral("К") : QStringLiteral("П"),
             day.toString(QStringLiteral("yyyyMMdd")), digits.left(8).toUpper());
}

// StartedData stores these limits with the procedure's start, so the record shows what its results
// were judged by even if the rule is later changed.
QJsonObject RuleFields(const DecisionRule& rule)
{
    return {
        {QStringLiteral("zero_tolerance"), rule.zeroTolerance},
        {QStringLiteral("span_tolerance_percent"), rule.spanTolerancePercent},
        {QStringLiteral("as_found_limit_percent"), rule.asFoundLimitPercent},
        {QStringLiteral("sensitivity_change_limit_percent"), rule.sensitivityChangeLimitPercent},
        {QStringLiteral("t90_limit"), rule.t90LimitSeconds},
        {QStringLiteral("alarm_time_limit"), rule.alarmTimeLimitSeconds},
        {QStringLiteral("function_test_tolerance_percent"), rule.functionTestTolerancePercent},
        {QStringLiteral("always_correct_zero"), rule.alwaysCorrectZero},
        {QStringLiteral("settling_window"), rule.settling.windowSeconds},
    };
}

QJsonObject StartedData(const ProcedureStart& start)
{
    QJsonObject data{
        {kProcedure, start.procedure},
        {QStringLiteral("procedure_kind"), ProcedureKindName(start.kind)},
        {QStringLiteral("title"), ProcedureTitle(start.kind)},
        {QStringLiteral("certificate"), start.certificate},
        {QStringLiteral("span_gas"), start.plan.spanGas},
        {QStringLiteral("zero_gas"), start.plan.zeroGas},
        {QStringLiteral("rule"), RuleFields(start.plan.rule)},
        {QStringLiteral("cylinder_expired"), start.plan.cylinderExpired},
    };
    // Thresholds, cylinder and checksum get a key only when they are known; a reader must take a
    // missing key as "not known", not as zero or empty.
    Put(data, "threshold1", start.plan.threshold1);
    Put(data, "threshold2", start.plan.threshold2);
    if (start.cylinder)
        data.insert(QStringLiteral("cylinder"), CylinderFields(*start.cylinder));
    if (!start.checksum.isEmpty())
        data.insert(QStringLiteral("checksum"), start.checksum);
    return data;
}

// Measurements that were not taken leave no key, while the flags and the three arrays are written
// in every case, the arrays possibly empty.
QJsonObject ResultFields(const ProcedureResult& result)
{
    QJsonObject data;
    Put(data, "as_found_zero", result.asFoundZero);
    Put(data, "as_left_zero", result.asLeftZero);
    Put(data, "as_found_span", result.asFoundSpan);
    Put(data, "as_left_span", result.asLeftSpan);
    Put(data, "t50", result.t50);
    Put(data, "t90", result.t90);
    Put(data, "recovery", result.recoverySeconds);
    data.insert(QStringLiteral("adjustment_needed"), result.adjustmentNeeded);
    data.insert(QStringLiteral("gas_marked_by_rise"), result.gasMarkedByRise);
    data.insert(QStringLiteral("sensor_break"), result.sensorBreakSeen);
    QJsonArray alarms;
    // The position in the array is the threshold's number less one: alarms[0] is written as
    // threshold_number 1.
    for (std::size_t i = 0; i < result.alarms.size(); ++i) {
        const AlarmSeen& seen = result.alarms[i];
        QJsonObject alarm{{QStringLiteral("threshold_number"), int(i + 1)},
                          {QStringLiteral("due"), seen.due}};
        Put(alarm, "threshold", seen.threshold);
        Put(alarm, "tripped_after", seen.trippedAfter);
        Put(alarm, "tripped_reading", seen.trippedReading);
        Put(alarm, "cleared_after", seen.clearedAfter);
        alarms.append(alarm);
    }
    data.insert(QStringLiteral("alarms"), alarms);
    QJsonArray corrections;
    // The order of the corrections is kept. Sent and before are plain numbers, not optional ones,
    // so they are rounded here as Put rounds and their keys are present for each correction.
    for (const CorrectionMade& made : result.corrections)
        corrections.append(QJsonObject{
            {QStringLiteral("correction"),
             made.which == Correction::Zero ? QStringLiteral("zero") : QStringLiteral("span")},
            {QStringLiteral("sent"), std::round(made.sent * 1e4) / 1e4},
            {QStringLiteral("before"), std::round(made.before * 1e4) / 1e4},
            {QStringLiteral("answer"), AnswerName(made.answer)},
            {QStringLiteral("code"), made.refusalCode}});
    data.insert(QStringLiteral("corrections"), corrections);
    QJsonArray reasons;
    for (const std::string& reason : result.reasons)
        reasons.append(QString::fromStdString(reason));
    data.insert(QStringLiteral("reasons"), reasons);
    if (!result.expiryOverride.empty())
        data.insert(QStringLiteral("expiry_override"),
                    QString::fromStdString(result.expiryOverride));
    return data;
}

// Starts from the results and adds the identity and the verdict, so the end event can be read
// without its start.
QJsonObject EndedData(const ProcedureStart& start, const ProcedureResult& result)
{
    QJsonObject data = ResultFields(result);
    const QString verdict = QString::fromStdString(VerdictText(result));
    data.insert(kProcedure, start.procedure);
    data.insert(QStringLiteral("procedure_kind"), ProcedureKindName(start.kind));
    data.insert(QStringLiteral("certificate"), start.certificate);
    data.insert(QStringLiteral("outcome"), OutcomeName(result.outcome));
    data.insert(QStringLiteral("verdict"), verdict);
    data.insert(QStringLiteral("last_step"), StepName(result.lastStep));
    data.insert(QStringLiteral("text"),
                ProcedureTitle(start.kind) + QStringLiteral(": ") + verdict);
    // What the due date reads: a calibration, and whether it passed.
    data.insert(QStringLiteral("calibration"), start.kind == ProcedureKind::Calibration);
    // An interrupted procedure gives false as a failed one does. A function test that passed has
    // "calibration" false, so it does not move the due date.
    data.insert(QStringLiteral("passed"), result.outcome == Outcome::Passed);
    return data;
}

// Builds the list in a single pass. A start must come before its steps and its end, because an
// event whose procedure is not yet in the index is dropped.
std::vector<ProcedureEntry> Procedures(DetectorRegister& reg, const QString& detectorId)
{
    std::vector<ProcedureEntry> entries;
    // Maps a procedure's id to a position in entries, not to a pointer, as push_back may move the
    // elements.
    QHash<QString, std::size_t> index;
    const QHash<QString, QString> canonical = reg.CanonicalIds();
    // Detectors joined together share a canonical id, so events recorded under any of the joined
    // ids match. An id missing from the map stands for itself, and an empty detectorId matches
    // everything.
    const auto same = [&](const QString& detector) {
        return detectorId.isEmpty() ||
               canonical.value(detector, detector) == canonical.value(detectorId, detectorId);
    };
    reg.ForEachEvent([&](const RegisterEvent& event) {
        const QString id = event.data.value(kProcedure).toString();
        // An event that supersedes another one is passed over, as is one that belongs to no
        // procedure.
        if (id.isEmpty() || !event.supersedes.isEmpty())
            return true;
        switch (event.Kind()) {
        case EventKind::ProcedureStarted: {
            // The first start of an id wins. The detector is checked here alone: steps and ends of
            // other detectors' procedures then find no entry.
            if (!same(event.detector) || index.contains(id))
                break;
            ProcedureEntry entry;
            entry.procedure = id;
            entry.detector = event.detector;
            entry.address = event.address;
            entry.kind = KindFrom(event.data);
            entry.certificate = event.data.value(QStringLiteral("certificate")).toString();
            entry.started = event.time;
            // Until a step is recorded, the procedure stands at its first one: zero gas for a
            // calibration, span gas for a function test, which has no zero step at its start.
            entry.lastStep =
                StepName(entry.kind == ProcedureKind::Calibration ? Step::ZeroGas : Step::SpanGas);
            index.insert(id, entries.size());
            entries.push_back(entry);
            break;
        }
        case EventKind::ProcedureStep:
            // A step that comes after the end no longer changes the entry, so the last step named
            // by the end stays.
            if (const auto at = index.find(id); at != index.end() && !entries[*at].ended.isValid())
                entries[*at].lastStep = event.data.value(QStringLiteral("step")).toString();
            break;
        case EventKind::ProcedureEnded:
            // The first end wins: once ended is valid, a second end for the same id is ignored.
            if (const auto at = index.find(id);
                at != index.end() && !entries[*at].ended.isValid()) {
                ProcedureEntry& entry = entries[*at];
                entry.ended = event.time;
                entry.outcome = event.data.value(QStringLiteral("outcome")).toString();
                entry.verdict = event.data.value(QStringLiteral("verdict")).toString();
                entry.lastStep = event.data.value(QStringLiteral("last_step")).toString();
                entry.endEvent = event.id;
            }
            break;
        default:
            break;
        }
        return true;
    });
    return entries;
}

// Collects all the missing ends first and writes them with one call. A procedure still running has
// no end either and would be closed as interrupted, so this must be called while none is in
// progress. Run again after a successful write, it finds nothing more to close.
Interrupted InterruptUnfinished(DetectorRegister& reg, const EventAuthor& author,
                                const QDateTime& time)
{
    Interrupted interrupted;
    std::vector<RegisterEvent> ends;
    for (ProcedureEntry& entry : Procedures(reg)) {
        if (entry.ended.isValid())
            continue;
        // The entry does not hold the site, line, port and device, so the start event is looked up
        // again to give the end the same place.
        const std::optional<RegisterEvent> started = [&]() -> std::optional<RegisterEvent> {
            std::optional<RegisterEvent> found;
            reg.ForEachEvent([&](const RegisterEvent& event) {
                if (event.Kind() == EventKind::ProcedureStarted &&
                    event.data.value(kProcedure).toString() == entry.procedure) {
                    found = event;
                    return false;
                }
                return true;
            });
            return found;
        }();
        if (!started)
            continue;
        const QString verdict =
            QStringLiteral("прервано: программа завершилась во время процедуры");
        // Uses the keys of EndedData without the measurements, which were lost with the program.
        // For a calibration, Apply takes this as the last one with its verdict, but "passed" false
        // keeps the due date where it was.
        QJsonObject data{
            {kProcedure, entry.procedure},
            {QStringLiteral("procedure_kind"), ProcedureKindName(entry.kind)},
            {QStringLiteral("certificate"), entry.certificate},
            {QStringLiteral("outcome"), OutcomeName(Outcome::Interrupted)},
            {QStringLiteral("verdict"), verdict},
            {QStringLiteral("reasons"),
             QJsonArray{QStringLiteral("программа завершилась во время процедуры")}},
            {QStringLiteral("last_step"), entry.lastStep},
            {QStringLiteral("text"), ProcedureTitle(entry.kind) + QStringLiteral(": ") + verdict},
            {QStringLiteral("calibration"), entry.kind == ProcedureKind::Calibration},
            {QStringLiteral("passed"), false},
            {QStringLiteral("found_at_start"), true},
        };
        EventPlace place{started->site,    started->line, started->detector,
                         started->address, started->port, started->device};
        ends.push_back(MakeEvent(EventKind::ProcedureEnded, author, time, place, data));
        // Brings the entry to what Procedures would return once the end is written. The id is
        // taken from the event just added to ends.
        entry.ended = time;
        entry.outcome = OutcomeName(Outcome::Interrupted);
        entry.verdict = verdict;
        entry.endEvent = ends.back().id;
        interrupted.entries.push_back(entry);
    }
    if (!ends.empty())
        interrupted.fault = reg.WriteAll(ends);
    // On a fault the caller gets no entries, so it cannot report as closed what was not recorded.
    if (interrupted.fault)
        interrupted.entries.clear();
    return interrupted;
}

} // namespace olvenor
