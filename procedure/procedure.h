#pragma once

#include "procedure/decision_rule.h"
#include "procedure/response_time.h"
#include "readings/reading_store.h"
#include "readings/settling.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvenor {

enum class ProcedureKind : std::uint8_t {
    Calibration,  // zero and span, each checked, corrected on confirmation and checked again
    FunctionTest, // test gas only: alarms and reading checked, nothing adjusted
};

// The steps in their order; a function test has SpanGas and GasRemoval only.
enum class Step : std::uint8_t {
    ZeroGas,        // zero gas applied: the as-found zero, once settled
    ZeroCorrection, // the zero corrected, on confirmation, on a settled reading
    ZeroCheck,      // settled again: the as-left zero
    SpanGas,        // test gas applied: t50, t90, the alarms, the as-found span once settled
    SpanCorrection, // the span corrected with the cylinder's value, on confirmation
    SpanCheck,      // settled again: the as-left span
    GasRemoval,     // gas removed: back into the zero band, the alarms cleared
    Done,
};
inline constexpr std::size_t kStepCount = 8;

enum class Phase : std::uint8_t {
    Blocked,   // SpanGas with an expired cylinder: OverrideExpiry with a reason lets it go on
    Hands,     // waiting for the technician's hands (Instruction says what to do); HandsDone
    Following, // readings followed until the step's value is taken
    Confirm,   // a correction proposed on a settled reading; Confirm sends it
    Sending,   // the correction is the driver's to send (Proposed); CorrectionAnswered
    Finished,
};

enum class Correction : std::uint8_t { Zero, Span };

enum class Outcome : std::uint8_t { Passed, Failed, Interrupted };

// What became of a correction sent.
enum class Answer : std::uint8_t {
    Acknowledged, // the detector echoed it: taken
    Refused,      // an exception reply: not taken
    Failed,       // no reply, or the port failed: not known whether it was taken
};

struct CorrectionMade {
    Correction which = Correction::Zero;
    double sent = 0;   // the reference sent
    double before = 0; // the settled reading it was made on
    std::int64_t timeMs = 0;
    Answer answer = Answer::Acknowledged;
    int refusalCode = 0; // Refused only
};

// One alarm threshold as the procedure saw it.
struct AlarmSeen {
    std::optional<double> threshold;    // read from the detector; none: not known
    bool due = false;                   // its threshold lies below the test gas
    std::optional<double> trippedAfter; // seconds from the gas mark to the first status with it
    std::optional<double> trippedReading;
    std::optional<double> clearedAfter; // seconds from the removal mark to its clearing
};

// Everything a record and a certificate say of the procedure.
struct ProcedureResult {
    ProcedureKind kind = ProcedureKind::Calibration;
    Outcome outcome = Outcome::Interrupted;
    std::vector<std::string> reasons; // a fail's or an interruption's, in Russian
    bool adjustmentNeeded = false; // as-found beyond the rule's limit: "требовалась корректировка"
    Step lastStep = Step::ZeroGas;
    std::vector<Step> stepsDone; // in the order they were completed (a repeat comes again)

    std::optional<double> asFoundZero;
    std::optional<double> asLeftZero;
    std::optional<double> asFoundSpan;
    std::optional<double> asLeftSpan;
    std::optional<double> t50;
    std::optional<double> t90;
    std::optional<double> recoverySeconds;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> gasMarkMs;
    bool gasMarkedByRise = false;
    std::optional<std::int64_t> removalMarkMs;
    std::optional<std::int64_t> endMs;
    std::array<AlarmSeen, 2> alarms;
    std::vector<CorrectionMade> corrections;
    bool sensorBreakSeen = false;
    std::string expiryOverride; // the technician's reason for using an expired cylinder
};

// The verdict in one word: "годен", "не годен", "прервано".
std::string OutcomeWord(Outcome outcome);
// "годен", or "не годен: <reasons>", or "прервано: <reason>".
std::string VerdictText(const ProcedureResult& result);
std::string StepTitle(Step step);

// What happened, for the journal and the record, in the order it happened.
struct ProcedureEvent {
    enum class Kind : std::uint8_t {
        StepStarted,  // the step begins (again)
        ValueTaken,   // a step's value: value
        GasMarked,    // "Газ подан" (or the rise): timeMs is the mark
        GasRemoved,   // the removal mark
        AlarmTripped, // threshold 1 or 2 (alarm), value the reading
        AlarmCleared,
        CorrectionProposed, // value: what is to be sent
        CorrectionSent,
        CorrectionAnswered,
        ExpiryOverridden,
        StepDone,
        Finished,
    };
    Kind kind = Kind::StepStarted;
    std::int64_t timeMs = 0;
    Step step = Step::ZeroGas;
    std::optional<double> value;
    int alarm = 0;
    std::string text; // in Russian, for the journal
};

// The plan of one procedure.
struct ProcedurePlan {
    ProcedureKind kind = ProcedureKind::Calibration;
    double zeroGas = 0; // the zero reference sent, % НКПР (0: clean air)
    double spanGas = 0; // the cylinder's certified concentration, % НКПР
    std::optional<double> threshold1;
    std::optional<double> threshold2;
    bool cylinderExpired = false;
    DecisionRule rule;
    std::string decimalSeparator = ",";
};

// Why the plan cannot be carried out (Russian), or empty.
std::string PlanFault(const ProcedurePlan& plan);

// A guided calibration or function test, as a state machine without a clock: every reading,
// every press and every answer of the detector comes in as a call with its time (milliseconds
// on one steady clock). It never sends anything itself: in Phase::Sending it names the
// correction (Proposed) for the driver to send, and waits for CorrectionAnswered.
//
// A correction is only proposed on a reading settled by the rule, and only goes out after
// Confirm on a reading still settled then; the span's reference is always the plan's spanGas.
// Whatever ends it early (Abort, a detector silent longer than the rule allows, a correction
// whose answer never came) ends it as Interrupted, never as Passed.
class Procedure {
public:
    explicit Procedure(ProcedurePlan plan);

    void Start(std::int64_t nowMs);

    // A reading and the status byte read right after it (bit 0 threshold 1, bit 1 threshold 2,
    // bit 2 sensor break).
    void Reading(std::int64_t nowMs, double value, std::uint8_t statusByte);
    // A reading that did not come (no reply, a bad one).
    void ReadingLost(std::int64_t nowMs);
    // Time passes without a reading (the driver's timer): the silence limit.
    void Tick(std::int64_t nowMs);

    // The technician did what the instruction says ("Газ подан", gas removed...). False when
    // nothing waits for hands.
    bool HandsDone(std::int64_t nowMs);
    // Sends the proposed correction: empty when accepted, else why not (Russian).
    std::string Confirm(std::int64_t nowMs);
    // The driver has handed the correction to the line.
    void CorrectionSent(std::int64_t nowMs);
    void CorrectionAnswered(std::int64_t nowMs, Answer answer, int refusalCode = 0);
    // Lets the span step go on with an expired cylinder; the reason goes into the record. False
    // for an empty reason or when nothing is blocked.
    bool OverrideExpiry(std::int64_t nowMs, const std::string& reason);
    // Goes back to `step` (the current one or an earlier one of the same gas, see CanRepeat):
    // its value and those after it are taken again. False when not allowed.
    bool Repeat(std::int64_t nowMs, Step step);
    bool CanRepeat(Step step) const;
    // Ends it at once as Interrupted; cause says why ("прервано оператором"...).
    void Abort(std::int64_t nowMs, const std::string& cause);

    Step CurrentStep() const { return step_; }
    Phase CurrentPhase() const { return phase_; }
    bool Finished() const { return phase_ == Phase::Finished; }
    // What the technician is to do now (Russian), empty when nothing.
    std::string Instruction() const;
    // The correction to send in Phase::Sending (or proposed in Phase::Confirm).
    struct Proposal {
        Correction which = Correction::Zero;
        double value = 0;
    };
    std::optional<Proposal> Proposed() const;
    // Whether the reading is settled now, by the rule, over the current step's readings.
    SettlingVerdict SettlingNow(std::int64_t nowMs) const;
    const ProcedurePlan& Plan() const { return plan_; }
    const ProcedureResult& Result() const { return result_; }
    // Every reading of the procedure (a lost one as NaN), for the plot.
    const std::vector<TimedValue>& Trace() const { return trace_; }
    // Every event so far; TakeEvents hands over those not taken yet.
    const std::vector<ProcedureEvent>& Events() const { return events_; }
    std::vector<ProcedureEvent> TakeEvents();

private:
    void Enter(std::int64_t nowMs, Step step, Phase phase);
    void Follow(std::int64_t nowMs, double value);
    void WatchAlarms(std::int64_t nowMs, double value, std::uint8_t statusByte);
    void SettledValue(std::int64_t nowMs, double value);
    void AfterZero(std::int64_t nowMs);
    void Mark(std::int64_t markMs, bool byRise);
    void MarkRemoval(std::int64_t markMs, bool byFall);
    void ProposeSpan(std::int64_t nowMs);
    void CheckLimits(std::int64_t nowMs);
    void Finish(std::int64_t nowMs, Outcome outcome, std::vector<std::string> reasons);
    void Judge(std::int64_t nowMs);
    double Mean(std::int64_t nowMs) const;
    void Emit(ProcedureEvent::Kind kind, std::int64_t timeMs, std::string text,
              std::optional<double> value = std::nullopt, int alarm = 0);
    std::string Number(double value, int decimals = 2) const;
    double ZeroReference() const;
    bool AllDueTripped() const;

    ProcedurePlan plan_;
    ProcedureResult result_;
    Step step_ = Step::ZeroGas;
    Phase phase_ = Phase::Hands;
    ReadingStore settle_; // the readings the current step judges
    std::vector<TimedValue> trace_;
    std::vector<ProcedureEvent> events_;
    std::size_t eventsTaken_ = 0;
    std::int64_t stepStartMs_ = 0;
    std::int64_t lastHeardMs_ = 0;
    std::optional<TimedValue> lastInHands_; // the last reading while waiting for the gas
    std::optional<double> handsReference_;  // the reading the rise or fall is judged from
    double spanBaseline_ = 0;               // the reading before the gas (a function test)
    std::uint8_t lastStatus_ = 0;
    bool started_ = false;
    std::optional<Proposal> proposal_;
    double proposalBefore_ = 0;
};

} // namespace olvenor
