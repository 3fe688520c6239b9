// The procedure's state machine against a detector worked out in the test: a first-order sensor
// through a zero offset and a gain that the corrections set, its alarms from the reading.

#include "procedure/procedure.h"

#include <QTest>

#include <cmath>
#include <functional>

using namespace olvenor;

// Lets Step be a column type in the data tables below, for addColumn and QFETCH.
Q_DECLARE_METATYPE(olvenor::Step)

namespace {

constexpr std::int64_t kPollMs = 60; // a reading and its status back to back at 9600 baud

// The sensor value follows the gas exponentially, and the reading is gain · sensitivity · sensor +
// offset. The corrections change only the offset and the gain, never the sensitivity, so a worn
// sensor stays worn and has to be made up for by the gain. As set here it reads 8 % low with a
// zero of 1.2.
struct FakeDetector {
    double t90 = 5;
    double sensitivity = 0.92;
    double zeroOffset = 1.2;
    double gain = 1;
    double threshold1 = 10;
    double threshold2 = 20;
    bool stuckAlarm = false;
    bool refusesSpan = false;
    double gas = 0;
    double sensor = 0;
    std::int64_t lastMs = 0;

    void Advance(std::int64_t nowMs)
    {
        // Turns the time to 90 % into a time constant: 1 - exp(-t90 / tau) = 0.9 gives tau = t90 /
        // ln 10, about 2.17 s for a t90 of 5 s.
        const double tau = t90 / std::log(10.0);
        // The exact solution for a constant gas over the interval, so the result doesn't depend on
        // how the time is cut into polls. A change of gas takes effect from the last Advance on.
        sensor = gas + (sensor - gas) * std::exp(-double(nowMs - lastMs) / 1000.0 / tau);
        lastMs = nowMs;
    }
    double Reading() const { return gain * sensitivity * sensor + zeroOffset; }
    std::uint8_t Status() const
    {
        // The alarm bits stay clear whatever the reading, while the reading itself goes on as
        // usual.
        if (stuckAlarm)
            return 0;
        const double reading = Reading();
        // Bit 0 is threshold 1 and bit 1 threshold 2, each set from the threshold itself upwards:
        // a reading of 10 gives 1 and one of 25 gives 3.
        return std::uint8_t((reading >= threshold1 ? 1 : 0) | (reading >= threshold2 ? 2 : 0));
    }
    // Chooses the offset that makes the present reading equal the reference, with the gain left
    // alone.
    void Zero(double reference) { zeroOffset = reference - gain * sensitivity * sensor; }
    // Chooses the gain that makes the present reading equal the reference, with the offset left
    // alone. With the offset at 0 and the sensor at 50, a sensitivity of 0.92 gives 50 / 46, about
    // 1.087. The sensor must not be at zero, as it divides.
    void Span(double reference) { gain = (reference - zeroOffset) / (sensitivity * sensor); }
};

// Drives a procedure as a technician and a line would: the gas is put on when the step asks for
// it, a proposal confirmed once the reading has settled, a correction answered as the detector
// takes it. What it does at each point can be changed before Run.
struct Bench {
    // Time here is the counter now, moved on by PollOnce and Act, so minutes of procedure run
    // without waiting. Run alternates the two: Act does what the present phase asks for, PollOnce
    // delivers the next reading. A test sets plan and detector before Begin, and may clear
    // stopWhen to let a stopped run go on.
    ProcedurePlan plan;
    FakeDetector detector;
    std::unique_ptr<Procedure> procedure;
    std::int64_t now = 1'000'000;
    std::vector<std::pair<Correction, double>> sent;
    std::function<bool(Procedure&)> stopWhen; // ends Run early
    std::int64_t handsDelayMs = 0;            // the press after the gas reaches the inlet

    Bench()
    {
        // The thresholds are the same as the detector's own, so the alarms the procedure expects
        // are those that Status reports.
        plan.spanGas = 50;
        plan.threshold1 = 10;
        plan.threshold2 = 20;
    }

    void Begin()
    {
        procedure = std::make_unique<Procedure>(plan);
        // The detector's clock starts with the procedure's. Left at 0, the first Advance would
        // cover the whole value of now as elapsed time.
        detector.lastMs = now;
        procedure->Start(now);
    }

    // The detector is moved to the new time before it is read, so the reading and its status
    // belong to the moment they are reported for.
    void PollOnce()
    {
        now += kPollMs;
        detector.Advance(now);
        procedure->Reading(now, detector.Reading(), detector.Status());
    }

    void Act()
    {
        Procedure& p = *procedure;
        switch (p.CurrentPhase()) {
        case Phase::Hands:
            if (p.CurrentStep() == Step::SpanGas)
                detector.gas = plan.spanGas;
            if (p.CurrentStep() == Step::GasRemoval || p.CurrentStep() == Step::ZeroGas)
                detector.gas = 0;
            // The gas is already on while these polls run, so the procedure can see the reading
            // move before the press.
            for (std::int64_t waited = 0; waited < handsDelayMs; waited += kPollMs)
                PollOnce();
            // The procedure may have noticed the gas by itself and left this phase during the
            // delay; the press is then no longer wanted.
            if (p.CurrentPhase() == Phase::Hands)
                p.HandsDone(now);
            break;
        case Phase::Confirm:
            QVERIFY(p.Confirm(now).empty());
            break;
        case Phase::Sending: {
            // A copy, so that the value applied to the detector below doesn't depend on what
            // CorrectionSent does to the proposal.
            const Procedure::Proposal proposal = *p.Proposed();
            sent.emplace_back(proposal.which, proposal.value);
            p.CorrectionSent(now);
            now += 40;
            // Brings the sensor to the time of the answer first, because Zero and Span work from
            // its present value.
            detector.Advance(now);
            // A refused span is answered with code 4 and leaves the gain as it was.
            if (proposal.which == Correction::Span && detector.refusesSpan) {
                p.CorrectionAnswered(now, Answer::Refused, 4);
                break;
            }
            if (proposal.which == Correction::Zero)
                detector.Zero(proposal.value);
            else
                detector.Span(proposal.value);
            p.CorrectionAnswered(now, Answer::Acknowledged);
            break;
        }
        default:
            break;
        }
    }

    // The limit is in simulated time. Reaching it fails nothing here; the checks on the outcome
    // afterwards show that the procedure didn't end.
    void Run(std::int64_t limitMs = 20 * 60 * 1000)
    {
        const std::int64_t end = now + limitMs;
        while (!procedure->Finished() && now < end) {
            // Asked before Act, so a stopped test finds the phase just entered and not yet acted
            // upon: a proposal still unconfirmed, a correction still unsent.
            if (stopWhen && stopWhen(*procedure))
                return;
            Act();
            // Act can end the procedure, for example with a refused correction, and no reading
            // follows then.
            if (procedure->Finished())
                return;
            PollOnce();
        }
    }

    bool Says(const std::string& text) const
    {
        for (const std::string& reason : procedure->Result().reasons)
            if (reason.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Solves the sensor's exponential for the time at which the reading reaches the threshold. With 50
// of gas, a sensitivity of 0.92 and a t90 of 5 s, threshold 10 is reached after about 0.53 s and
// threshold 20 after about 1.24 s. The gain is left out because the alarms trip before the span
// correction, while it is still 1. The threshold has to lie below sensitivity · gas, or there is
// no such time.
double TripTime(double threshold, const FakeDetector& d, double gas)
{
    // The detector's reading after the zero correction: gain · sensitivity · sensor, from 0.
    const double tau = d.t90 / std::log(10.0);
    return -tau * std::log(1.0 - threshold / (d.sensitivity * gas));
}

} // namespace

class ProcedureTest : public QObject {
    Q_OBJECT
private slots:
    void calibrationOfADetectorReadingLow();
    void zeroWithinToleranceIsLeftAlone();
    void noCorrectionOnAnUnsettledReading();
    void spanRefusedNeedsService();
    void sensitivityChangeBeyondTheLimitSendsNothing();
    void slowSensorFailsOnT90();
    void abortAtEachStep_data();
    void abortAtEachStep();
    void silentDetectorInterrupts();
    void unansweredCorrectionInterrupts();
    void expiredCylinderBlocksTheSpan();
    void riseMarksTheGasBeforeThePress();
    void functionTest_data();
    void functionTest();
    void repeats_data();
    void repeats();
    void responseTimeInterpolates();
    void planFaults_data();
    void planFaults();
};

void ProcedureTest::calibrationOfADetectorReadingLow()
{
    Bench bench;
    bench.Begin();
    bench.Run();
    const ProcedureResult& result = bench.procedure->Result();
    QCOMPARE(result.outcome, Outcome::Passed);
    QVERIFY2(result.reasons.empty(), VerdictText(result).c_str());
    QVERIFY(std::fabs(*result.asFoundZero - 1.2) < 0.02);
    QVERIFY(std::fabs(*result.asLeftZero) < 0.02);
    // 8 % low on 50 %НКПР, the settled mean a little short of the final value.
    QVERIFY2(std::fabs(*result.asFoundSpan - 46.0) < 0.5,
             std::to_string(*result.asFoundSpan).c_str());
    QVERIFY(std::fabs(*result.asLeftSpan - 50.0) < 0.5);
    QVERIFY2(std::fabs(*result.t90 - 5.0) < 0.3, std::to_string(*result.t90).c_str());
    // Half of an exponential step comes at t90 · log10(2), here about 1.5 s.
    QVERIFY(std::fabs(*result.t50 - 5.0 * std::log10(2.0)) < 0.3);
    QCOMPARE(bench.sent.size(), std::size_t(2));
    // The zero goes first, since the span correction works out its gain from the offset the zero
    // correction left.
    QCOMPARE(bench.sent[0], std::make_pair(Correction::Zero, 0.0));
    QCOMPARE(bench.sent[1], std::make_pair(Correction::Span, 50.0));
    QCOMPARE(result.corrections.size(), std::size_t(2));
    QVERIFY(std::fabs(result.corrections[1].before - *result.asFoundSpan) < 0.3);
    for (int alarm = 0; alarm < 2; ++alarm) {
        const AlarmSeen& seen = result.alarms[std::size_t(alarm)];
        QVERIFY(seen.due);
        // The lower bound is the calculated time less a small margin. The upper one allows a poll
        // period of 60 ms and 10 ms more, because the alarm is seen at a poll and not at the
        // crossing.
        const double expected = TripTime(alarm == 0 ? 10 : 20, bench.detector, 50);
        // Seen at the first status at or past the threshold: within one reading.
        QVERIFY2(*seen.trippedAfter >= expected - 0.01 && *seen.trippedAfter <= expected + 0.07,
                 std::to_string(*seen.trippedAfter).c_str());
        QVERIFY(*seen.trippedReading >= (alarm == 0 ? 10 : 20));
        QVERIFY(seen.clearedAfter.has_value());
    }
    QVERIFY(result.recoverySeconds && *result.recoverySeconds > 5);
    QVERIFY(!result.adjustmentNeeded); // 8 % is within the as-found limit of 10 %
    const std::vector<Step> steps{Step::ZeroGas,   Step::ZeroCorrection, Step::ZeroCheck,
                                  Step::SpanGas,   Step::SpanCorrection, Step::SpanCheck,
                                  Step::GasRemoval};
    QCOMPARE(result.stepsDone, steps);
    QCOMPARE(VerdictText(result), std::string("годен"));
}

// An offset of 0.4 is within tolerance, so just the span is corrected. The second bench has the
// same offset and shows that the rule alwaysCorrectZero sends the zero correction all the same.
void ProcedureTest::zeroWithinToleranceIsLeftAlone()
{
    Bench bench;
    bench.detector.zeroOffset = 0.4;
    bench.detector.sensitivity = 0.85; // 15 % low: an adjustment was needed
    bench.Begin();
    bench.Run();
    const ProcedureResult& result = bench.procedure->Result();
    QCOMPARE(result.outcome, Outcome::Passed);
    QCOMPARE(bench.sent.size(), std::size_t(1));
    QCOMPARE(bench.sent[0].first, Correction::Span);
    // Without a correction the zero isn't measured again, so the two values are equal exactly, not
    // just close.
    QCOMPARE(*result.asLeftZero, *result.asFoundZero);
    QVERIFY(result.adjustmentNeeded);
    QCOMPARE(VerdictText(result), std::string("годен; требовалась корректировка"));

    Bench always;
    always.detector.zeroOffset = 0.4;
    always.plan.rule.alwaysCorrectZero = true;
    always.Begin();
    always.Run();
    QCOMPARE(always.sent.size(), std::size_t(2));
    QCOMPARE(always.sent[0].first, Correction::Zero);
}

void ProcedureTest::noCorrectionOnAnUnsettledReading()
{
    Bench bench;
    // Stops with the span proposed and before Act confirms it; from here on the test calls Confirm
    // itself.
    bench.stopWhen = [](Procedure& p) { return p.CurrentStep() == Step::SpanCorrection; };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    QCOMPARE(p.CurrentPhase(), Phase::Confirm);
    QCOMPARE(p.Proposed()->value, 50.0); // the cylinder's value, whatever was read
    // The gas is taken off before the technician confirms: the reading moves.
    bench.detector.gas = 0;
    // Ten polls are 0.6 s, in which the sensor loses about a quarter of its value: plainly still
    // moving.
    for (int i = 0; i < 10; ++i)
        bench.PollOnce();
    QCOMPARE(p.Confirm(bench.now),
             std::string("показание не установилось: корректировка не отправлена"));
    // The refusal keeps the proposal: the phase is unchanged, and the same correction can be
    // confirmed later.
    QCOMPARE(p.CurrentPhase(), Phase::Confirm);
    // Settled again on zero: confirming now would send; the sensitivity check is on the
    // as-found span, so the proposal stands, but it is the settled reading that is recorded.
    for (int i = 0; i < 600; ++i)
        bench.PollOnce();
    QVERIFY(p.Confirm(bench.now).empty());
    QCOMPARE(p.CurrentPhase(), Phase::Sending);
    // The first confirmation used up the proposal, so a second press gets a message instead of
    // sending twice.
    QVERIFY(p.Confirm(bench.now) == "нет корректировки, ожидающей подтверждения");
}

// The refusal comes from Act. The procedure has to end at the step where it happened, with the
// detector's code kept in the record of the correction.
void ProcedureTest::spanRefusedNeedsService()
{
    Bench bench;
    bench.detector.refusesSpan = true;
    bench.Begin();
    bench.Run();
    const ProcedureResult& result = bench.procedure->Result();
    QCOMPARE(result.outcome, Outcome::Failed);
    QVERIFY(bench.Says("датчик требует обслуживания"));
    QCOMPARE(result.lastStep, Step::SpanCorrection);
    QCOMPARE(result.corrections.back().answer, Answer::Refused);
    QCOMPARE(result.corrections.back().refusalCode, 4);
}

void ProcedureTest::sensitivityChangeBeyondTheLimitSendsNothing()
{
    Bench bench;
    bench.detector.sensitivity = 0.4; // a worn sensor: +150 % needed
    bench.Begin();
    bench.Run();
    QCOMPARE(bench.procedure->Result().outcome, Outcome::Failed);
    QVERIFY(bench.Says("датчик требует обслуживания"));
    QVERIFY(bench.Says("корректировка не отправлена"));
    QCOMPARE(bench.sent.size(), std::size_t(1)); // the zero only
    QCOMPARE(bench.sent[0].first, Correction::Zero);
}

void ProcedureTest::slowSensorFailsOnT90()
{
    Bench bench;
    // The limit lies below the detector's t90, so the time is measured correctly and the detector
    // fails on it.
    bench.detector.t90 = 15;
    bench.plan.rule.t90LimitSeconds = 10;
    bench.Begin();
    bench.Run();
    const ProcedureResult& result = bench.procedure->Result();
    QCOMPARE(result.outcome, Outcome::Failed);
    QVERIFY(std::fabs(*result.t90 - 15) < 0.5);
    QVERIFY(bench.Says("t90 = "));
    QVERIFY(bench.Says("больше допустимых 10 с"));
}

// Each row names a place to stop, by step and phase, from the first gas to the recovery after the
// last.
void ProcedureTest::abortAtEachStep_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Phase>("phase");
    QTest::newRow("zero gas awaited") << Step::ZeroGas << Phase::Hands;
    QTest::newRow("zero settling") << Step::ZeroGas << Phase::Following;
    QTest::newRow("zero proposed") << Step::ZeroCorrection << Phase::Confirm;
    QTest::newRow("zero check") << Step::ZeroCheck << Phase::Following;
    QTest::newRow("span gas awaited") << Step::SpanGas << Phase::Hands;
    QTest::newRow("span rising") << Step::SpanGas << Phase::Following;
    QTest::newRow("span proposed") << Step::SpanCorrection << Phase::Confirm;
    QTest::newRow("span check") << Step::SpanCheck << Phase::Following;
    QTest::newRow("removal awaited") << Step::GasRemoval << Phase::Hands;
    QTest::newRow("recovering") << Step::GasRemoval << Phase::Following;
}

void ProcedureTest::abortAtEachStep()
{
    QFETCH(Step, step);
    QFETCH(Phase, phase);
    Bench bench;
    bench.stopWhen = [&](Procedure& p) {
        return p.CurrentStep() == step && p.CurrentPhase() == phase;
    };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    // Run can also end because the procedure finished or the time ran out, so the place is checked
    // before the abort.
    QCOMPARE(p.CurrentStep(), step);
    QCOMPARE(p.CurrentPhase(), phase);
    const std::size_t sentBefore = bench.sent.size();
    p.Abort(bench.now, "прервано оператором");
    QVERIFY(p.Finished());
    const ProcedureResult& result = p.Result();
    QCOMPARE(result.outcome, Outcome::Interrupted);
    QCOMPARE(result.lastStep, step);
    QCOMPARE(VerdictText(result), std::string("прервано: прервано оператором"));
    // Nothing more is asked of the line, whatever comes.
    bench.PollOnce();
    QVERIFY(!p.Proposed());
    QVERIFY(!p.HandsDone(bench.now));
    QCOMPARE(bench.sent.size(), sentBefore);
    QCOMPARE(result.outcome, Outcome::Interrupted);
}

void ProcedureTest::silentDetectorInterrupts()
{
    Bench bench;
    bench.stopWhen = [](Procedure& p) {
        return p.CurrentStep() == Step::SpanGas && p.CurrentPhase() == Phase::Following;
    };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    // Four lost readings, a second apart, are still tolerated. A Tick 5.1 s after the stop then
    // ends the procedure with no further reading reported, so ReadingLost doesn't restart the
    // clock.
    for (int i = 0; i < 4; ++i) {
        bench.now += 1000;
        p.ReadingLost(bench.now);
    }
    QVERIFY(!p.Finished()); // 4 s
    bench.now += 1100;
    p.Tick(bench.now);
    QVERIFY(p.Finished());
    QCOMPARE(p.Result().outcome, Outcome::Interrupted);
    QCOMPARE(p.Result().lastStep, Step::SpanGas);
    QVERIFY(bench.Says("датчик не отвечает"));
}

void ProcedureTest::unansweredCorrectionInterrupts()
{
    Bench bench;
    bench.stopWhen = [](Procedure& p) { return p.CurrentPhase() == Phase::Sending; };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    QCOMPARE(p.CurrentStep(), Step::ZeroCorrection);
    p.CorrectionSent(bench.now);
    // Twice as long as the silence that ends the procedure in the test above.
    bench.now += 10'000; // no silence limit while the correction's answer is awaited
    p.Tick(bench.now);
    QVERIFY(!p.Finished());
    // An unanswered correction may or may not have reached the detector, so the outcome is
    // Interrupted, not Failed.
    p.CorrectionAnswered(bench.now, Answer::Failed);
    QCOMPARE(p.Result().outcome, Outcome::Interrupted);
    QVERIFY(bench.Says("принята ли она, неизвестно"));
}

void ProcedureTest::expiredCylinderBlocksTheSpan()
{
    Bench bench;
    bench.plan.cylinderExpired = true;
    bench.stopWhen = [](Procedure& p) { return p.CurrentStep() == Step::SpanGas; };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    QCOMPARE(p.CurrentPhase(), Phase::Blocked);
    QVERIFY(!p.HandsDone(bench.now));
    // The gas coming without the override marks nothing either.
    bench.detector.gas = 50;
    // 1.2 s with the gas on, enough for a clear rise that would mark the gas in the Hands phase.
    for (int i = 0; i < 20; ++i)
        bench.PollOnce();
    QCOMPARE(p.CurrentPhase(), Phase::Blocked);
    // A reason of nothing but spaces doesn't count as one.
    QVERIFY(!p.OverrideExpiry(bench.now, "  "));
    bench.detector.gas = 0;
    // 36 s without gas bring the reading back to zero, so that the run resumed after the override
    // starts its rise from there.
    for (int i = 0; i < 600; ++i)
        bench.PollOnce();
    QVERIFY(p.OverrideExpiry(bench.now, "другого баллона нет на объекте"));
    QCOMPARE(p.CurrentPhase(), Phase::Hands);
    // Cleared, because the procedure is still at the step that stopped the first run and would
    // stop the next one at once.
    bench.stopWhen = nullptr;
    bench.Run();
    QCOMPARE(p.Result().outcome, Outcome::Passed);
    QCOMPARE(p.Result().expiryOverride, std::string("другого баллона нет на объекте"));
}

void ProcedureTest::riseMarksTheGasBeforeThePress()
{
    Bench bench;
    // Timed from the press, the t90 would come out about two seconds short, near 3 s instead of 5.
    bench.handsDelayMs = 2000; // the technician presses two seconds late
    bench.Begin();
    bench.Run();
    const ProcedureResult& result = bench.procedure->Result();
    QVERIFY(result.gasMarkedByRise);
    // The mark is the last reading before the rise: never later than the step, so the t90 is
    // never flattered.
    QVERIFY2(std::fabs(*result.t90 - 5.0) < 0.3, std::to_string(*result.t90).c_str());
    QCOMPARE(result.outcome, Outcome::Passed);
}

void ProcedureTest::functionTest_data()
{
    QTest::addColumn<bool>("stuckAlarm");
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<double>("t90");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("reason");
    // Good reads 47.5 on 50, within the 45 to 55 allowed, and the low one reads 40. The late row
    // reads well in the end, but with a t90 of 200 s threshold 1 trips after about 20 s and
    // threshold 2 after about 47 s, past the 45 allowed.
    QTest::newRow("good") << false << 0.95 << 5.0 << true << "";
    QTest::newRow("stuck alarm") << true << 0.95 << 5.0 << false
                                 << "ПОРОГ 1 (10,00 %НКПР) не сработал";
    QTest::newRow("reading low") << false << 0.8 << 5.0 << false << "вне допуска ±10,0 % от 50,00";
    QTest::newRow("alarm late") << false << 0.95 << 200.0 << false << "(допустимо 45 с)";
}

void ProcedureTest::functionTest()
{
    QFETCH(bool, stuckAlarm);
    QFETCH(double, sensitivity);
    QFETCH(double, t90);
    QFETCH(bool, passes);
    QFETCH(QString, reason);
    Bench bench;
    bench.plan.kind = ProcedureKind::FunctionTest;
    // Raised for the slow detector, which takes several hundred seconds to settle; Run gets a
    // longer limit below for the same reason.
    bench.plan.rule.stepLimitSeconds = 900;
    bench.detector.zeroOffset = 0;
    bench.detector.stuckAlarm = stuckAlarm;
    bench.detector.sensitivity = sensitivity;
    bench.detector.t90 = t90;
    bench.Begin();
    QCOMPARE(bench.procedure->CurrentStep(), Step::SpanGas);
    bench.Run(60 * 60 * 1000);
    const ProcedureResult& result = bench.procedure->Result();
    // A function test starts at the span gas and changes nothing in the detector, so not one
    // correction may be sent.
    QVERIFY(bench.sent.empty());
    QVERIFY2(result.outcome == (passes ? Outcome::Passed : Outcome::Failed),
             VerdictText(result).c_str());
    if (!reason.isEmpty())
        QVERIFY2(bench.Says(reason.toStdString()), VerdictText(result).c_str());
    // Measured in the failing rows too: a failed check must not cost the record its t90.
    QVERIFY(result.t90.has_value());
    const std::vector<Step> steps{Step::SpanGas, Step::GasRemoval};
    QCOMPARE(result.stepsDone, steps);
}

void ProcedureTest::repeats_data()
{
    QTest::addColumn<Step>("at");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QList<int>>("allowed"); // the steps that may be repeated from there
    // Steps 0, 1 and 2 can be repeated until the gas is on and no longer after that. While a
    // correction is being sent nothing can be repeated.
    QTest::newRow("zero check") << Step::ZeroCheck << Phase::Following << QList<int>{0, 1, 2};
    QTest::newRow("before the gas") << Step::SpanGas << Phase::Hands << QList<int>{0, 1, 2, 3};
    QTest::newRow("gas on") << Step::SpanGas << Phase::Following << QList<int>{3};
    QTest::newRow("span proposed") << Step::SpanCorrection << Phase::Confirm << QList<int>{3, 4};
    QTest::newRow("span sending") << Step::SpanCorrection << Phase::Sending << QList<int>{};
    QTest::newRow("removal") << Step::GasRemoval << Phase::Following << QList<int>{6};
}

void ProcedureTest::repeats()
{
    QFETCH(Step, at);
    QFETCH(Phase, phase);
    QFETCH(QList<int>, allowed);
    Bench bench;
    bench.stopWhen = [&](Procedure& p) {
        return p.CurrentStep() == at && p.CurrentPhase() == phase;
    };
    bench.Begin();
    bench.Run();
    Procedure& p = *bench.procedure;
    QCOMPARE(p.CurrentStep(), at);
    // Goes through all the steps, so one that is wrongly allowed is caught as well as one that is
    // wrongly refused.
    for (int step = 0; step < int(kStepCount); ++step)
        QCOMPARE(p.CanRepeat(Step(step)), allowed.contains(step));
    if (allowed.isEmpty())
        return;
    // Repeating the first allowed step takes its value again, and the procedure still ends well.
    const Step again = Step(allowed.front());
    QVERIFY(p.Repeat(bench.now, again));
    QCOMPARE(p.CurrentStep(), again);
    // With the gas left on, the sensor would already be up and there would be no new rise to time.
    if (again == Step::SpanGas)
        bench.detector.gas = 0; // taken off to be applied again
    // Otherwise the resumed run would stop when it came to the same step and phase again.
    bench.stopWhen = nullptr;
    bench.Run();
    QCOMPARE(p.Result().outcome, Outcome::Passed);
}

void ProcedureTest::responseTimeInterpolates()
{
    const std::vector<TimedValue> readings{{900, 0}, {1000, 0}, {2000, 4}, {3000, 8}, {4000, 10}};
    // Half of the step from 0 to 10 is 5, a quarter of the way from 4 at 2000 to 8 at 3000. That
    // is 2250, or 1.25 s after the start at 1000.
    QCOMPARE(*ResponseTime(readings, 1000, 0, 10, 0.5), 1.25);
    // 90 % is 9, halfway between 8 at 3000 and 10 at 4000: 3500, or 2.5 s after the start.
    QCOMPARE(*ResponseTime(readings, 1000, 0, 10, 0.9), 2.5 - 0.25 + 0.25);
    // 90 % of 12 is 10.8, which the readings never reach. With equal start and end values, as in
    // the next check, there is no step to time.
    QVERIFY(!ResponseTime(readings, 1000, 0, 12, 0.9).has_value());
    QVERIFY(!ResponseTime(readings, 1000, 5, 5, 0.9).has_value());
    // A fall is a step too.
    const std::vector<TimedValue> falling{{0, 10}, {1000, 6}, {2000, 2}};
    // Halfway down is 5, a quarter of the way from 6 to 2, so 1250 ms.
    QCOMPARE(*ResponseTime(falling, 0, 10, 0, 0.5), 1.25);
}

void ProcedureTest::planFaults_data()
{
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("zero");
    QTest::addColumn<double>("zeroTolerance");
    QTest::addColumn<bool>("good");
    QTest::newRow("usual") << 50.0 << 0.0 << 1.0 << true;
    QTest::newRow("no gas") << 0.0 << 0.0 << 1.0 << false;
    // Each comparison with NaN is false, so a check that only looks for values outside the range
    // would let it through.
    QTest::newRow("not a number") << double(NAN) << 0.0 << 1.0 << false;
    QTest::newRow("above the range") << 120.0 << 0.0 << 1.0 << false;
    QTest::newRow("zero above span") << 10.0 << 12.0 << 1.0 << false;
    QTest::newRow("too close to zero") << 3.0 << 0.0 << 1.0 << false;
    QTest::newRow("no tolerance") << 50.0 << 0.0 << 0.0 << false;
}

void ProcedureTest::planFaults()
{
    QFETCH(double, span);
    QFETCH(double, zero);
    QFETCH(double, zeroTolerance);
    QFETCH(bool, good);
    ProcedurePlan plan;
    plan.spanGas = span;
    plan.zeroGas = zero;
    plan.rule.zeroTolerance = zeroTolerance;
    // An empty text means the plan has no fault; the wording of a fault isn't checked here.
    QCOMPARE(PlanFault(plan).empty(), good);
}

// No application object is needed: time is a counter in the bench, and nothing waits on an event
// loop.
QTEST_APPLESS_MAIN(ProcedureTest)
#include "tst_procedure.moc"
