/*
 * Leads a gas detector through a calibration or a function test as a state machine made of a step
 * and a phase within it. Start enters the first step; after that Reading, ReadingLost and Tick
 * bring data and time, while HandsDone, Confirm and the Correction calls report what the operator
 * and the link have done. Settled readings go through Follow to SettledValue, which records them
 * and enters the next step, until gas removal leads to Judge. Every ending passes through Finish.
 * Times come from the caller, and corrections are only proposed here: sending them is the caller's
 * part.
 */
#include "procedure/procedure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace olvenor {

namespace {

constexpr std::uint8_t kBreakBit = 0x04;

std::uint8_t AlarmBit(int alarm)
{
    return static_cast<std::uint8_t>(1u << alarm); // alarm 0: threshold 1, 1: threshold 2
}

// Rounds instead of cutting, so a product that lands a hair below a whole millisecond does not
// lose it.
std::int64_t Ms(double seconds)
{
    return std::llround(seconds * 1000.0);
}

double Seconds(std::int64_t fromMs, std::int64_t toMs)
{
    return double(toMs - fromMs) / 1000.0;
}

} // namespace

std::string OutcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Passed:
        return "годен";
    case Outcome::Failed:
        return "не годен";
    case Outcome::Interrupted:
        break;
    }
    return "прервано";
}

// Joins the reasons as "не годен: A; B". The remark on adjustment is left out for an interrupted
// run, which never reached the judgement that decides it.
std::string VerdictText(const ProcedureResult& result)
{
    std::string text = OutcomeWord(result.outcome);
    for (std::size_t i = 0; i < result.reasons.size(); ++i)
        text += (i == 0 ? ": " : "; ") + result.reasons[i];
    if (result.outcome != Outcome::Interrupted && result.adjustmentNeeded)
        text += "; требовалась корректировка";
    return text;
}

std::string StepTitle(Step step)
{
    switch (step) {
    case Step::ZeroGas:
        return "Нулевой газ";
    case Step::ZeroCorrection:
        return "Корректировка нуля";
    case Step::ZeroCheck:
        return "Проверка нуля";
    case Step::SpanGas:
        return "Поверочный газ";
    case Step::SpanCorrection:
        return "Корректировка чувствительности";
    case Step::SpanCheck:
        return "Проверка чувствительности";
    case Step::GasRemoval:
        return "Снятие газа";
    case Step::Done:
        break;
    }
    return "Итог";
}

std::string PlanFault(const ProcedurePlan& plan)
{
    // The rule goes first because its zero tolerance is used in a check below.
    if (std::string fault = RuleFault(plan.rule); !fault.empty())
        return fault;
    if (!std::isfinite(plan.spanGas) || plan.spanGas <= 0 || plan.spanGas > 100)
        return "концентрация поверочного газа должна быть больше 0 и не больше 100 %НКПР";
    if (!std::isfinite(plan.zeroGas) || plan.zeroGas < 0 || plan.zeroGas >= plan.spanGas)
        return "нулевой газ должен быть не меньше 0 и меньше поверочного";
    // With a zero tolerance of 1.0 the two gases must lie more than 4 %НКПР apart: 4.0 against 0
    // is refused, 4.5 is accepted.
    if (plan.spanGas - plan.zeroGas <= 4 * plan.rule.zeroTolerance)
        return "поверочный газ слишком близок к нулю для проверки по этому правилу";
    // A missing threshold is allowed. NaN is not: it would compare false with the gas, and the
    // alarm would silently drop out of the test.
    for (const std::optional<double>& threshold : {plan.threshold1, plan.threshold2})
        if (threshold && !std::isfinite(*threshold))
            return "порог датчика не читается";
    return {};
}

Procedure::Procedure(ProcedurePlan plan) : plan_(std::move(plan))
{
    result_.kind = plan_.kind;
    result_.lastStep = plan_.kind == ProcedureKind::Calibration ? Step::ZeroGas : Step::SpanGas;
    result_.alarms[0].threshold = plan_.threshold1;
    result_.alarms[1].threshold = plan_.threshold2;
    // Strictly below the gas: at 50 %НКПР a threshold of 20 is due and one of 50 is not, since a
    // reading just under the gas need not trip it. Alarms that are not due are neither waited for
    // nor judged.
    for (AlarmSeen& alarm : result_.alarms)
        alarm.due = alarm.threshold && *alarm.threshold < plan_.spanGas;
}

std::string Procedure::Number(double value, int decimals) const
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string shown = text;
    // For example -0.004 with two decimals prints as "-0.00" and becomes "0.00", while "-0.01"
    // keeps its sign.
    if (shown.find_first_not_of("-0.") == std::string::npos && shown.front() == '-')
        shown.erase(0, 1); // "-0,00" reads as a sign the value does not have
    if (const std::size_t point = shown.find('.'); point != std::string::npos)
        shown.replace(point, 1, plan_.decimalSeparator);
    return shown;
}

// Stamps the event with the current step_. A step's closing events therefore have to be emitted
// before Enter moves on, and its opening ones after.
void Procedure::Emit(ProcedureEvent::Kind kind, std::int64_t timeMs, std::string text,
                     std::optional<double> value, int alarm)
{
    events_.push_back({kind, timeMs, step_, value, alarm, std::move(text)});
}

// Hands out just the events added since the previous call; events_ itself keeps the whole history
// and eventsTaken_ marks how far the caller has got.
std::vector<ProcedureEvent> Procedure::TakeEvents()
{
    std::vector<ProcedureEvent> taken(events_.begin() + std::ptrdiff_t(eventsTaken_),
                                      events_.end());
    eventsTaken_ = events_.size();
    return taken;
}

void Procedure::Start(std::int64_t nowMs)
{
    if (started_)
        return;
    started_ = true;
    result_.startMs = nowMs;
    // The silence limit counts from here until the first reading arrives.
    lastHeardMs_ = nowMs;
    Enter(nowMs, plan_.kind == ProcedureKind::Calibration ? Step::ZeroGas : Step::SpanGas,
          Phase::Hands);
}

// The common way into a step: it sets step and phase, restarts the step's clock and forgets what
// the previous step gathered. The phase asked for may be turned into Blocked, so later code has to
// look at phase_ and not at the argument.
void Procedure::Enter(std::int64_t nowMs, Step step, Phase phase)
{
    step_ = step;
    phase_ = phase;
    stepStartMs_ = nowMs;
    result_.lastStep = step;
    lastInHands_.reset();
    handsReference_.reset();
    if (phase != Phase::Confirm)
        settle_ = ReadingStore{}; // a proposal keeps the settled readings it was made on
    // Concerns only the step in which the cylinder is about to be opened. The reason once given
    // stays in result_, so repeating the step does not ask for it again.
    if (step == Step::SpanGas && phase == Phase::Hands && plan_.cylinderExpired &&
        result_.expiryOverride.empty())
        phase_ = Phase::Blocked;
    Emit(ProcedureEvent::Kind::StepStarted, nowMs, "шаг «" + StepTitle(step) + "»");
    if (phase_ == Phase::Blocked)
        Emit(ProcedureEvent::Kind::StepStarted, nowMs,
             "срок годности баллона истёк: шаг остановлен до указания причины");
}

std::string Procedure::Instruction() const
{
    switch (phase_) {
    case Phase::Blocked:
        return "Срок годности баллона истёк. Укажите причину, по которой он используется, или "
               "прервите процедуру.";
    case Phase::Hands:
        switch (step_) {
        case Step::ZeroGas:
            return "Подайте на датчик нулевой газ (чистый воздух) и подтвердите.";
        case Step::SpanGas:
            return "Подайте поверочный газ " + Number(plan_.spanGas, 2) +
                   " %НКПР: подтвердите («Газ подан») в момент открытия вентиля.";
        case Step::GasRemoval:
            return "Закройте вентиль и снимите газ с датчика; подтвердите.";
        default:
            return {};
        }
    case Phase::Confirm:
        if (step_ == Step::ZeroCorrection)
            return "Показание установилось. Подтвердите корректировку нуля на " +
                   Number(plan_.zeroGas, 2) + " %НКПР.";
        return "Показание установилось. Подтвердите корректировку чувствительности на " +
               Number(plan_.spanGas, 2) + " %НКПР (паспорт баллона).";
    case Phase::Following:
    case Phase::Sending:
    case Phase::Finished:
        break;
    }
    return {};
}

std::optional<Procedure::Proposal> Procedure::Proposed() const
{
    // The phase is tested as well because a repeated correction sets proposal_ while its reading
    // is still settling, before it may be offered.
    if (phase_ != Phase::Confirm && phase_ != Phase::Sending)
        return std::nullopt;
    return proposal_;
}

SettlingVerdict Procedure::SettlingNow(std::int64_t nowMs) const
{
    return JudgeSettling(settle_, nowMs, plan_.rule.settling);
}

// Averages the readings of the settling window that ends at nowMs: with a window of 20 s and nowMs
// 65000 it takes 45000 to 65000. Gaps are skipped, and without any value the result is NAN. The
// window is the one in the rule SettlingNow judges by.
double Procedure::Mean(std::int64_t nowMs) const
{
    const std::int64_t from = nowMs - Ms(plan_.rule.settling.windowSeconds);
    double sum = 0;
    std::size_t count = 0;
    settle_.ForEach(settle_.FirstAtOrAfter(from), settle_.Size(), [&](const olvenor::Reading& r) {
        if (!r.IsGap() && r.timeMs <= nowMs) {
            sum += r.value;
            ++count;
        }
    });
    return count == 0 ? NAN : sum / double(count);
}

double Procedure::ZeroReference() const
{
    return plan_.zeroGas;
}

// An alarm that is not due counts as satisfied, so with none due the answer is true.
bool Procedure::AllDueTripped() const
{
    return std::all_of(result_.alarms.begin(), result_.alarms.end(),
                       [](const AlarmSeen& alarm) { return !alarm.due || alarm.trippedAfter; });
}

void Procedure::Reading(std::int64_t nowMs, double value, std::uint8_t statusByte)
{
    if (!started_ || Finished())
        return;
    // A reading that is not a number is handled as a lost one, so the code below can rely on a
    // finite value.
    if (!std::isfinite(value)) {
        ReadingLost(nowMs);
        return;
    }
    lastHeardMs_ = nowMs;
    trace_.push_back({nowMs, value});
    // The break is only noted here; the run is ended further down, after this reading has been
    // taken into account.
    if ((statusByte & kBreakBit) && !result_.sensorBreakSeen) {
        result_.sensorBreakSeen = true;
        Emit(ProcedureEvent::Kind::AlarmTripped, nowMs, "датчик сообщает обрыв", value);
    }
    WatchAlarms(nowMs, value, statusByte);
    lastStatus_ = statusByte;

    // Notices that the gas was opened or taken away when nobody has confirmed it. The level to
    // compare with is chosen once per step: the best value known from earlier steps, or else the
    // first reading of this one.
    if (phase_ == Phase::Hands && (step_ == Step::SpanGas || step_ == Step::GasRemoval)) {
        if (!handsReference_)
            handsReference_ = step_ == Step::SpanGas
                                  ? (result_.asLeftZero ? *result_.asLeftZero : value)
                                  : (result_.asLeftSpan ? *result_.asLeftSpan
                                                        : result_.asFoundSpan.value_or(value));
        // The last reading still near the reference is the latest moment known to be before the
        // change, so the mark is set there. With a tolerance of 1.0 and readings of 0.1 at 10 s,
        // 0.2 at 11 s and 3.0 at 12 s, the mark falls on 11 s with a baseline of 0.2.
        const std::int64_t since = lastInHands_ ? lastInHands_->timeMs : nowMs;
        // Removal needs the larger of two drops: with gas of 50, a zero tolerance of 1.0 and a
        // span tolerance of 5 %, that is 2.5 and not 1.0, so the scatter allowed on gas is not
        // taken for removal.
        if (step_ == Step::SpanGas && value - *handsReference_ > plan_.rule.zeroTolerance) {
            spanBaseline_ = lastInHands_ ? lastInHands_->value : *handsReference_;
            Mark(since, true);
        } else if (step_ == Step::GasRemoval &&
                   *handsReference_ - value >
                       std::max(plan_.rule.zeroTolerance,
                                plan_.rule.spanTolerancePercent / 100.0 * plan_.spanGas)) {
            MarkRemoval(since, true);
        } else {
            lastInHands_ = TimedValue{nowMs, value};
        }
    }
    // A mark set just above has already switched the phase to Following, so this reading becomes
    // the first of the new settling. Readings are also gathered in Confirm, because the operator's
    // approval is accepted only while they remain settled.
    if (phase_ == Phase::Following || phase_ == Phase::Confirm) {
        settle_.AddValue(nowMs, value);
        Follow(nowMs, value);
    }
    // While a correction is on its way the break has to wait: its answer must still be recorded.
    // The flag stays set, so the next reading after the answer ends the run.
    if (result_.sensorBreakSeen && phase_ != Phase::Sending && !Finished())
        Finish(nowMs, Outcome::Failed, {"датчик сообщает обрыв: датчик требует обслуживания"});
    CheckLimits(nowMs);
}

void Procedure::ReadingLost(std::int64_t nowMs)
{
    if (!started_ || Finished())
        return;
    // The gap is stored as NAN, so the trace shows a hole there. lastHeardMs_ is left alone, which
    // lets the silence limit run on.
    trace_.push_back({nowMs, NAN});
    settle_.AddGap(nowMs);
    CheckLimits(nowMs);
}

// Lets the limits expire even when neither readings nor losses are reported.
void Procedure::Tick(std::int64_t nowMs)
{
    if (started_ && !Finished())
        CheckLimits(nowMs);
}

void Procedure::WatchAlarms(std::int64_t nowMs, double value, std::uint8_t statusByte)
{
    // Without a gas mark there is nothing to measure from, so alarms seen earlier do not count.
    if (!result_.gasMarkMs)
        return;
    for (int alarm = 0; alarm < 2; ++alarm) {
        AlarmSeen& seen = result_.alarms[std::size_t(alarm)];
        const bool on = statusByte & AlarmBit(alarm);
        // Just the first trip between the two marks is kept. With the gas marked at 10000 ms and
        // the bit first seen at 22500 ms, trippedAfter is 12.5 s; a later flicker does not change
        // it.
        if (!result_.removalMarkMs && on && !seen.trippedAfter) {
            seen.trippedAfter = Seconds(*result_.gasMarkMs, nowMs);
            seen.trippedReading = value;
            Emit(ProcedureEvent::Kind::AlarmTripped, nowMs,
                 "ПОРОГ " + std::to_string(alarm + 1) + " сработал через " +
                     Number(*seen.trippedAfter, 1) + " с при показании " + Number(value) + " %НКПР",
                 value, alarm + 1);
        }
        // A clear is recorded once, after removal, and only for an alarm that had tripped on the
        // gas.
        if (result_.removalMarkMs && !on && seen.trippedAfter && !seen.clearedAfter) {
            seen.clearedAfter = Seconds(*result_.removalMarkMs, nowMs);
            Emit(ProcedureEvent::Kind::AlarmCleared, nowMs,
                 "ПОРОГ " + std::to_string(alarm + 1) + " сброшен через " +
                     Number(*seen.clearedAfter, 1) + " с",
                 value, alarm + 1);
        }
    }
}

// Decides after each reading whether the current step has what it needs. It runs in Following and
// in Confirm, and the phase tests in the cases keep a step that is waiting for approval from being
// completed a second time.
void Procedure::Follow(std::int64_t nowMs, double value)
{
    const bool settled = SettlingNow(nowMs).state == Settling::Settled;
    switch (step_) {
    case Step::ZeroGas:
    case Step::ZeroCheck:
    case Step::SpanCheck:
        if (phase_ == Phase::Following && settled)
            SettledValue(nowMs, Mean(nowMs));
        break;
    case Step::ZeroCorrection:
    case Step::SpanCorrection:
        // Reached in Following only by a repeated correction; on the first pass the step is
        // entered in Confirm, with the readings that have already settled.
        if (phase_ == Phase::Following && settled) {
            phase_ = Phase::Confirm;
            Emit(ProcedureEvent::Kind::CorrectionProposed, nowMs,
                 "показание установилось: предложена " + StepTitle(step_) + " на " +
                     Number(proposal_->value) + " %НКПР",
                 proposal_->value);
        }
        break;
    case Step::SpanGas:
        // A function test does not close on a settled reading alone. With a limit of 45 s and a
        // reading settled at 30 s, it goes on until the last due alarm trips or 45 s have passed
        // since the gas mark; otherwise a slow alarm would be missed. The mark is present because
        // Following is entered here through Mark.
        if (phase_ == Phase::Following && settled &&
            (plan_.kind == ProcedureKind::Calibration || AllDueTripped() ||
             nowMs - *result_.gasMarkMs >= Ms(plan_.rule.alarmTimeLimitSeconds)))
            SettledValue(nowMs, Mean(nowMs));
        break;
    case Step::GasRemoval:
        if (phase_ != Phase::Following)
            break;
        // The first return to within the zero tolerance is kept, even if the reading strays again
        // afterwards.
        if (!result_.recoverySeconds &&
            std::fabs(value - ZeroReference()) <= plan_.rule.zeroTolerance) {
            result_.recoverySeconds = Seconds(*result_.removalMarkMs, nowMs);
            Emit(ProcedureEvent::Kind::ValueTaken, nowMs,
                 "показание вернулось к нулю через " + Number(*result_.recoverySeconds, 1) + " с",
                 value);
        }
        // Recovery alone is not enough: both threshold bits have to be off, whether or not the
        // alarm was due. Reading stores lastStatus_ before calling here, so this is the status of
        // the present reading.
        if (result_.recoverySeconds && (lastStatus_ & (AlarmBit(0) | AlarmBit(1))) == 0)
            Judge(nowMs);
        break;
    case Step::Done:
        break;
    }
}

void Procedure::SettledValue(std::int64_t nowMs, double value)
{
    // Has to be called before the next Enter, because the list of finished steps and the event
    // texts are both taken from step_.
    const auto taken = [&](const std::string& what) {
        Emit(ProcedureEvent::Kind::ValueTaken, nowMs, what + ": " + Number(value) + " %НКПР",
             value);
        result_.stepsDone.push_back(step_);
        Emit(ProcedureEvent::Kind::StepDone, nowMs, "шаг «" + StepTitle(step_) + "» выполнен");
    };
    switch (step_) {
    case Step::ZeroGas:
        result_.asFoundZero = value;
        taken("ноль до калибровки");
        AfterZero(nowMs);
        break;
    case Step::ZeroCheck:
        result_.asLeftZero = value;
        taken("ноль после калибровки");
        Enter(nowMs, Step::SpanGas, Phase::Hands);
        break;
    case Step::SpanGas: {
        result_.asFoundSpan = value;
        // A calibration has a zero measured earlier. A function test has no zero step, so it uses
        // the level seen just before the gas was marked.
        const double baseline = result_.asLeftZero ? *result_.asLeftZero : spanBaseline_;
        // Uses trace_, which reaches back to the start of the run, because settle_ was emptied
        // when the gas was marked.
        result_.t50 = ResponseTime(trace_, *result_.gasMarkMs, baseline, value, 0.5);
        result_.t90 = ResponseTime(trace_, *result_.gasMarkMs, baseline, value, 0.9);
        taken(plan_.kind == ProcedureKind::Calibration ? "показание на газе до калибровки"
                                                       : "показание на газе");
        Emit(ProcedureEvent::Kind::ValueTaken, nowMs,
             "t50 = " + (result_.t50 ? Number(*result_.t50, 1) + " с" : std::string("—")) +
                 ", t90 = " + (result_.t90 ? Number(*result_.t90, 1) + " с" : std::string("—")),
             result_.t90);
        if (plan_.kind == ProcedureKind::Calibration)
            ProposeSpan(nowMs);
        else
            Enter(nowMs, Step::GasRemoval, Phase::Hands);
        break;
    }
    case Step::SpanCheck:
        result_.asLeftSpan = value;
        taken("показание на газе после калибровки");
        Enter(nowMs, Step::GasRemoval, Phase::Hands);
        break;
    default:
        break;
    }
}

// With zero gas 0 and a tolerance of 1.0, a settled 0.8 is accepted and also serves as the as-left
// zero, so correction and check are skipped. A reading of 1.3, or a rule that always corrects,
// leads to a proposal.
void Procedure::AfterZero(std::int64_t nowMs)
{
    const bool outside = std::fabs(*result_.asFoundZero - plan_.zeroGas) > plan_.rule.zeroTolerance;
    if (!outside && !plan_.rule.alwaysCorrectZero) {
        result_.asLeftZero = result_.asFoundZero;
        Emit(ProcedureEvent::Kind::StepDone, nowMs,
             "ноль в допуске ±" + Number(plan_.rule.zeroTolerance) +
                 " %НКПР: корректировка нуля не требуется");
        Enter(nowMs, Step::SpanGas, Phase::Hands);
        return;
    }
    proposal_ = Proposal{Correction::Zero, plan_.zeroGas};
    // Entering in Confirm keeps the settled readings; an empty store would make Confirm refuse
    // until the reading had settled anew.
    Enter(nowMs, Step::ZeroCorrection, Phase::Confirm);
    Emit(ProcedureEvent::Kind::CorrectionProposed, nowMs,
         "предложена корректировка нуля на " + Number(plan_.zeroGas) + " %НКПР", plan_.zeroGas);
}

void Procedure::ProposeSpan(std::int64_t nowMs)
{
    // Zero is subtracted on both sides, so the change concerns the slope and not the offset.
    const double zero = result_.asLeftZero.value_or(plan_.zeroGas);
    const double found = *result_.asFoundSpan - zero;
    const double wanted = plan_.spanGas - plan_.zeroGas;
    // With zero at 0 and gas of 50, a reading of 40 needs 50 / 40 - 1 = 25 %, and one of 30 needs
    // about 67 %, beyond a limit of 50 %. A reading at or below zero gives infinity, which exceeds
    // any limit and also avoids the division.
    const double change = found > 0 ? (wanted / found - 1.0) * 100.0 : INFINITY;
    if (std::fabs(change) > plan_.rule.sensitivityChangeLimitPercent) {
        Finish(nowMs, Outcome::Failed,
               {"датчик требует обслуживания: " +
                (std::isfinite(change)
                     ? "чувствительность пришлось бы изменить на " + Number(change, 1) +
                           " % (допустимо ±" + Number(plan_.rule.sensitivityChangeLimitPercent, 1) +
                           " %)"
                     : std::string("датчик не отвечает на газ")) +
                ", корректировка не отправлена"});
        return;
    }
    // The target is the gas concentration itself; the percentage only decides whether to go ahead
    // and appears in the event.
    proposal_ = Proposal{Correction::Span, plan_.spanGas};
    Enter(nowMs, Step::SpanCorrection, Phase::Confirm);
    Emit(ProcedureEvent::Kind::CorrectionProposed, nowMs,
         "предложена корректировка чувствительности на " + Number(plan_.spanGas) +
             " %НКПР (изменение " + Number(change, 1) + " %)",
         plan_.spanGas);
}

// markMs may lie in the past when the rise was noticed by itself, and the step limit then counts
// from there too. The settling starts empty, so readings from before the gas cannot pass as
// settled ones.
void Procedure::Mark(std::int64_t markMs, bool byRise)
{
    result_.gasMarkMs = markMs;
    result_.gasMarkedByRise = byRise;
    phase_ = Phase::Following;
    stepStartMs_ = markMs;
    settle_ = ReadingStore{};
    Emit(ProcedureEvent::Kind::GasMarked, markMs,
         byRise ? "газ подан (отмечено по росту показания)" : "газ подан");
}

// Setting the removal mark also turns WatchAlarms from recording trips to recording clears.
void Procedure::MarkRemoval(std::int64_t markMs, bool byFall)
{
    result_.removalMarkMs = markMs;
    phase_ = Phase::Following;
    stepStartMs_ = markMs;
    settle_ = ReadingStore{};
    Emit(ProcedureEvent::Kind::GasRemoved, markMs,
         byFall ? "газ снят (отмечено по спаду показания)" : "газ снят");
}

bool Procedure::HandsDone(std::int64_t nowMs)
{
    // Once a rise or fall has set the mark the phase is no longer Hands, so a late confirmation
    // returns false and does not shift the mark.
    if (!started_ || phase_ != Phase::Hands)
        return false;
    switch (step_) {
    case Step::ZeroGas:
        phase_ = Phase::Following;
        stepStartMs_ = nowMs;
        settle_ = ReadingStore{};
        Emit(ProcedureEvent::Kind::StepStarted, nowMs, "нулевой газ подан");
        return true;
    case Step::SpanGas:
        // Prefers the last reading before the gas, then the step's reference, and takes 0 when the
        // step has seen no reading at all.
        spanBaseline_ = lastInHands_ ? lastInHands_->value : handsReference_.value_or(0.0);
        Mark(nowMs, false);
        return true;
    case Step::GasRemoval:
        MarkRemoval(nowMs, false);
        return true;
    default:
        return false;
    }
}

// An empty string means the correction may now be sent; otherwise the text says why not.
std::string Procedure::Confirm(std::int64_t nowMs)
{
    if (phase_ != Phase::Confirm || !proposal_)
        return "нет корректировки, ожидающей подтверждения";
    // Judged again at this moment, because the reading may have drifted since the proposal was
    // made.
    if (SettlingNow(nowMs).state != Settling::Settled)
        return "показание не установилось: корректировка не отправлена";
    // Kept for the record of the correction, which is written when the answer comes.
    proposalBefore_ = Mean(nowMs);
    // From here until the answer the step and silence limits are suspended, and readings go to the
    // trace but not to the settling.
    phase_ = Phase::Sending;
    Emit(ProcedureEvent::Kind::CorrectionProposed, nowMs,
         StepTitle(step_) + " подтверждена при показании " + Number(proposalBefore_) + " %НКПР",
         proposal_->value);
    return {};
}

// Only logs that the command went out; the phase changes with the answer.
void Procedure::CorrectionSent(std::int64_t nowMs)
{
    if (phase_ != Phase::Sending || !proposal_)
        return;
    Emit(ProcedureEvent::Kind::CorrectionSent, nowMs,
         "отправлена " + StepTitle(step_) + ": " + Number(proposal_->value) + " %НКПР",
         proposal_->value);
}

void Procedure::CorrectionAnswered(std::int64_t nowMs, Answer answer, int refusalCode)
{
    if (phase_ != Phase::Sending || !proposal_)
        return;
    // The answer counts as a sign of life. Without this the silence limit, suspended while
    // sending, could end the run at the next check after a long exchange.
    lastHeardMs_ = nowMs;
    // A copy, because proposal_ is cleared in the cases below while the values are still needed.
    const Proposal sent = *proposal_;
    result_.corrections.push_back(
        {sent.which, sent.value, proposalBefore_, nowMs, answer, refusalCode});
    const std::string title = StepTitle(step_);
    switch (answer) {
    case Answer::Acknowledged:
        Emit(ProcedureEvent::Kind::CorrectionAnswered, nowMs, title + ": принята датчиком",
             sent.value);
        result_.stepsDone.push_back(step_);
        proposal_.reset();
        // The same gas is still at the detector, so the check needs no action by hand and starts
        // following at once.
        Enter(nowMs, sent.which == Correction::Zero ? Step::ZeroCheck : Step::SpanCheck,
              Phase::Following);
        break;
    case Answer::Refused:
        Emit(ProcedureEvent::Kind::CorrectionAnswered, nowMs,
             title + ": отклонена датчиком, код " + std::to_string(refusalCode), sent.value);
        Finish(nowMs, Outcome::Failed,
               {"датчик требует обслуживания: " + title + " отклонена датчиком (код " +
                std::to_string(refusalCode) + ")"});
        break;
    case Answer::Failed:
        Emit(ProcedureEvent::Kind::CorrectionAnswered, nowMs,
             title + ": ответа нет, принята ли она, неизвестно", sent.value);
        // Interrupted and not Failed: whether the detector took the correction is unknown, so
        // nothing can be said about its condition.
        Finish(nowMs, Outcome::Interrupted,
               {title + " не подтверждена датчиком: принята ли она, неизвестно"});
        break;
    }
}

bool Procedure::OverrideExpiry(std::int64_t nowMs, const std::string& reason)
{
    // A reason made up of blanks is refused, so the step stays blocked until something is really
    // written.
    if (phase_ != Phase::Blocked || reason.find_first_not_of(" \t\r\n") == std::string::npos)
        return false;
    result_.expiryOverride = reason;
    phase_ = Phase::Hands;
    Emit(ProcedureEvent::Kind::ExpiryOverridden, nowMs,
         "баллон с истёкшим сроком годности использован: " + reason);
    return true;
}

// Depends on the order in which the Step values are declared. A step can be repeated while its gas
// is still the one at the detector: the zero steps up to the zero check, the span steps once the
// span gas is on, and after that just the removal.
bool Procedure::CanRepeat(Step step) const
{
    if (!started_ || Finished() || phase_ == Phase::Sending || step >= Step::Done || step > step_)
        return false;
    // A function test consists of these two steps, so the others cannot be repeated in it.
    if (plan_.kind == ProcedureKind::FunctionTest && step != Step::SpanGas &&
        step != Step::GasRemoval)
        return false;
    if (step_ <= Step::ZeroCheck)
        return true;
    if (step_ == Step::SpanGas && (phase_ == Phase::Hands || phase_ == Phase::Blocked))
        return true; // no gas yet: the zero may still be done again
    if (step_ <= Step::SpanCheck)
        return step >= Step::SpanGas;
    return step == Step::GasRemoval;
}

// Clears the results of the given step and of those after it, and keeps the earlier ones.
// Repeating the span correction, for instance, drops the as-left span but keeps the as-found span
// and t90. Corrections already made stay on record.
bool Procedure::Repeat(std::int64_t nowMs, Step step)
{
    if (!CanRepeat(step))
        return false;
    if (step <= Step::ZeroGas)
        result_.asFoundZero.reset();
    if (step <= Step::ZeroCheck)
        result_.asLeftZero.reset();
    if (step <= Step::SpanGas) {
        result_.asFoundSpan.reset();
        result_.t50.reset();
        result_.t90.reset();
        result_.gasMarkMs.reset();
        result_.gasMarkedByRise = false;
        for (AlarmSeen& alarm : result_.alarms) {
            alarm.trippedAfter.reset();
            alarm.trippedReading.reset();
        }
    }
    if (step <= Step::SpanCheck)
        result_.asLeftSpan.reset();
    // Results of the removal are cleared whichever step is repeated, since the removal follows all
    // the others.
    result_.recoverySeconds.reset();
    result_.removalMarkMs.reset();
    for (AlarmSeen& alarm : result_.alarms)
        alarm.clearedAfter.reset();
    Emit(ProcedureEvent::Kind::StepStarted, nowMs, "повтор шага «" + StepTitle(step) + "»");
    switch (step) {
    // The target does not depend on the reading, so it is set in advance. The step still starts in
    // Following, and Follow asks for approval after the reading has settled afresh.
    case Step::ZeroCorrection:
        proposal_ = Proposal{Correction::Zero, plan_.zeroGas};
        Enter(nowMs, step, Phase::Following);
        break;
    case Step::SpanCorrection:
        proposal_ = Proposal{Correction::Span, plan_.spanGas};
        Enter(nowMs, step, Phase::Following);
        break;
    case Step::ZeroCheck:
    case Step::SpanCheck:
        proposal_.reset();
        Enter(nowMs, step, Phase::Following);
        break;
    default:
        proposal_.reset();
        Enter(nowMs, step, Phase::Hands);
        break;
    }
    return true;
}

void Procedure::Abort(std::int64_t nowMs, const std::string& cause)
{
    if (!started_ || Finished())
        return;
    Finish(nowMs, Outcome::Interrupted, {cause});
}

void Procedure::CheckLimits(std::int64_t nowMs)
{
    if (Finished() || phase_ == Phase::Sending)
        return;
    // Applies in every phase that gets here, including the waits for the operator. With a limit of
    // 5 s, a silence of 5000 ms is still accepted and 5001 ms ends the run.
    if (nowMs - lastHeardMs_ > Ms(plan_.rule.silenceLimitSeconds)) {
        Finish(nowMs, Outcome::Interrupted,
               {"датчик не отвечает " + Number(Seconds(lastHeardMs_, nowMs), 1) + " с"});
        return;
    }
    // Only following is limited in time; a person may take as long as needed.
    if (phase_ != Phase::Following || nowMs - stepStartMs_ <= Ms(plan_.rule.stepLimitSeconds))
        return;
    const std::string limit = Number(plan_.rule.stepLimitSeconds, 0) + " с";
    std::string reason;
    if (step_ == Step::GasRemoval)
        reason = result_.recoverySeconds ? "тревога не сброшена за " + limit
                                         : "показание не вернулось к нулю за " + limit;
    else
        reason = "показание (шаг «" + StepTitle(step_) + "») не установилось за " + limit;
    Finish(nowMs, Outcome::Failed, {reason});
}

// Reached from Follow after recovery. It gathers every failed criterion instead of stopping at the
// first, so the verdict lists them all; with none the detector passes.
void Procedure::Judge(std::int64_t nowMs)
{
    const DecisionRule& rule = plan_.rule;
    const double gas = plan_.spanGas;
    std::vector<std::string> reasons;
    // A calibration asks only whether each due alarm tripped; a function test also holds it to the
    // time limit.
    const auto alarms = [&](bool timed) {
        for (std::size_t i = 0; i < result_.alarms.size(); ++i) {
            const AlarmSeen& alarm = result_.alarms[i];
            if (!alarm.due)
                continue;
            const std::string name =
                "ПОРОГ " + std::to_string(i + 1) + " (" + Number(*alarm.threshold) + " %НКПР)";
            if (!alarm.trippedAfter)
                reasons.push_back(name + " не сработал на газе " + Number(gas) + " %НКПР");
            else if (timed && *alarm.trippedAfter > rule.alarmTimeLimitSeconds)
                reasons.push_back(name + " сработал через " + Number(*alarm.trippedAfter, 1) +
                                  " с (допустимо " + Number(rule.alarmTimeLimitSeconds, 0) + " с)");
        }
    };
    const double asFoundLimit = rule.asFoundLimitPercent / 100.0 * gas;
    if (plan_.kind == ProcedureKind::Calibration) {
        if (result_.asLeftZero &&
            std::fabs(*result_.asLeftZero - plan_.zeroGas) > rule.zeroTolerance)
            reasons.push_back("ноль после калибровки " + Number(*result_.asLeftZero) +
                              " %НКПР вне допуска ±" + Number(rule.zeroTolerance) + " %НКПР");
        // With gas of 50 and 5 % the limit is 2.5: a reading of 48 passes and 47 does not.
        const double spanLimit = rule.spanTolerancePercent / 100.0 * gas;
        if (!result_.asLeftSpan)
            reasons.push_back("показание после калибровки не получено");
        else if (std::fabs(*result_.asLeftSpan - gas) > spanLimit)
            reasons.push_back("показание после калибровки " + Number(*result_.asLeftSpan) +
                              " %НКПР вне допуска ±" + Number(rule.spanTolerancePercent, 1) +
                              " % от " + Number(gas) + " %НКПР");
        if (!result_.t90)
            reasons.push_back("t90 не измерено");
        else if (*result_.t90 > rule.t90LimitSeconds)
            reasons.push_back("t90 = " + Number(*result_.t90, 1) + " с больше допустимых " +
                              Number(rule.t90LimitSeconds, 0) + " с");
        alarms(false);
        // Looks at the state before any correction and does not affect the outcome. With gas of 50
        // and a limit of 10 %, an as-found 44 is 6 away, more than 5, so the flag is set even if
        // the as-left value passes.
        result_.adjustmentNeeded =
            (result_.asFoundZero &&
             std::fabs(*result_.asFoundZero - plan_.zeroGas) > asFoundLimit) ||
            (result_.asFoundSpan && std::fabs(*result_.asFoundSpan - gas) > asFoundLimit);
    } else {
        const double limit = rule.functionTestTolerancePercent / 100.0 * gas;
        // The value is present: a function test comes to the removal only after SettledValue has
        // stored it, and repeating the removal keeps it.
        if (std::fabs(*result_.asFoundSpan - gas) > limit)
            reasons.push_back("показание " + Number(*result_.asFoundSpan) + " %НКПР вне допуска ±" +
                              Number(rule.functionTestTolerancePercent, 1) + " % от " +
                              Number(gas) + " %НКПР");
        alarms(true);
        result_.adjustmentNeeded = std::fabs(*result_.asFoundSpan - gas) > asFoundLimit;
    }
    result_.stepsDone.push_back(Step::GasRemoval);
    Emit(ProcedureEvent::Kind::StepDone, nowMs,
         "шаг «" + StepTitle(Step::GasRemoval) + "» выполнен");
    // Set after the closing event, which must still carry the removal step, and before Finish,
    // which copies it into lastStep. A run that ends elsewhere keeps the step it stopped at.
    step_ = Step::Done;
    const Outcome outcome = reasons.empty() ? Outcome::Passed : Outcome::Failed;
    Finish(nowMs, outcome, std::move(reasons));
}

// The outcome and reasons have to be stored before the last line, as VerdictText reads them from
// result_. The Finished phase makes later readings, ticks and operator actions have no effect.
void Procedure::Finish(std::int64_t nowMs, Outcome outcome, std::vector<std::string> reasons)
{
    result_.outcome = outcome;
    result_.reasons = std::move(reasons);
    result_.lastStep = step_;
    result_.endMs = nowMs;
    phase_ = Phase::Finished;
    proposal_.reset();
    Emit(ProcedureEvent::Kind::Finished, nowMs, "итог: " + VerdictText(result_));
}

} // namespace olvenor
