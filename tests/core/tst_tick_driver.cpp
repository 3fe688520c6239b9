// The tick driver against a clock moved by hand: every tick of the clock is accounted exactly,
// work happens on the very tick a perfect 1 ms timer would give it, the tick an event makes due
// runs at once but never a second one in the same millisecond, the pause drops its ticks, and the
// driver wakes only when a tick can do more than count.

#include "core/timing/tick_driver.h"

#include "protocol/error.h"
#include "testing/engine_rig.h"

#include <QtTest>

#include <functional>
#include <optional>
#include <random>

using namespace olvenor;
using namespace olvenor::testing;
using olvenor::TickDriver;

namespace {

class ManualClock : public olvenor::TickClock {
public:
    std::int64_t now = 0;
    std::int64_t NowMs() const override { return now; }
};

// What the engine did, tick by tick: frames, log lines, displays and errors, each with the tick
// that produced it. Only ticks can produce any of them.
struct Trace {
    QStringList lines;
    std::size_t wireSeen = 0;
    std::size_t logSeen = 0;
    std::size_t displaysSeen = 0;
    int errorsSeen = 0;

    void Observe(const EngineRig& rig, std::int64_t tick)
    {
        if (rig.port.wire.size() > wireSeen) {
            lines << QString("%1 frame %2")
                         .arg(tick)
                         .arg(HexText(std::span(rig.port.wire).subspan(wireSeen)).toLower());
            wireSeen = rig.port.wire.size();
        }
        for (; logSeen < rig.panel.log.size(); ++logSeen)
            lines << QString("%1 log %2")
                         .arg(tick)
                         .arg(QString::fromStdString(rig.panel.log[logSeen]));
        for (; displaysSeen < rig.panel.displays.size(); ++displaysSeen)
            lines << QString("%1 show %2")
                         .arg(tick)
                         .arg(QString::fromStdString(rig.panel.displays[displaysSeen]));
        for (; errorsSeen < rig.errors; ++errorsSeen)
            lines << QString("%1 error %2").arg(tick).arg(rig.lastError);
    }

    // The tick of the first line that contains the text; -1 if none does.
    std::int64_t TickOf(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return line.section(' ', 0, 0).toLongLong();
        }
        return -1;
    }
};

QString StateOf(EngineRig& rig)
{
    const olvenor::LinkState& s = rig.state();
    QString pending;
    for (const olvenor::CommandRow& row : olvenor::kCommands)
        pending += s.pending.Contains(row.command) ? '1' : '0';
    return QString("pollTicks=%1 linkFaults=%2 requestOutstanding=%3 receptionArmed=%4 "
                   "replyPosition=%5 replyComplete=%6 replyTimedOut=%7 pending=%8 holding=%9 "
                   "timer=%10")
        .arg(s.pollTicks)
        .arg(s.linkFaults)
        .arg(s.requestOutstanding)
        .arg(s.receptionArmed)
        .arg(s.replyPosition)
        .arg(s.replyComplete)
        .arg(s.replyTimedOut)
        .arg(pending)
        .arg(rig.engine.Holding())
        .arg(rig.timer.running);
}

// The reference: a perfect 1 ms timer, one tick at every millisecond of the clock.
struct PlainTimer {
    EngineRig rig;
    Trace trace;
    std::int64_t now = 0;
    std::int64_t served = 0; // ticks the engine was not paused for
    bool running = false;

    void Start() { running = true; }
    void RunTo(std::int64_t time)
    {
        for (; now < time; ++now) {
            if (!running)
                continue;
            if (!rig.engine.Holding())
                ++served;
            rig.tick();
            trace.Observe(rig, now + 1);
        }
    }
    void At(std::int64_t time, const std::function<void(EngineRig&)>& event)
    {
        RunTo(time);
        event(rig);
    }
};

// When the driver is woken: when it asked to be, some milliseconds later than that, or on a
// fixed grid whatever it asked.
struct WakeMode {
    enum Kind { Planned, Late, Grid } kind = Planned;
    int ms = 0;
};

// The driver over the same engine fakes, full ticks run under a guard like the window's.
struct Driven {
    EngineRig rig;
    Trace trace;
    ManualClock clock;
    WakeMode mode;
    TickDriver driver{rig.engine, [this] { RunTick(); }, clock};
    std::function<void()> runTick = [this] { rig.tick(); };

    explicit Driven(WakeMode wakeMode = {}) : mode(wakeMode) {}

    void RunTick()
    {
        runTick();
        trace.Observe(rig, driver.TickTime());
    }

    std::optional<std::int64_t> NextWake() const
    {
        switch (mode.kind) {
        case WakeMode::Planned:
            return driver.NextWake();
        case WakeMode::Late:
            if (!driver.NextWake())
                return std::nullopt;
            return std::max(*driver.NextWake(), clock.now) + mode.ms;
        case WakeMode::Grid:
            return (clock.now / mode.ms + 1) * mode.ms;
        }
        return std::nullopt;
    }

    void Start() { driver.Start(); }
    void RunTo(std::int64_t time)
    {
        for (std::optional<std::int64_t> wake = NextWake(); wake && *wake <= time;
             wake = NextWake()) {
            clock.now = std::max(clock.now, *wake);
            driver.Wake();
        }
        clock.now = time;
    }
    void At(std::int64_t time, const std::function<void(EngineRig&)>& event)
    {
        RunTo(time);
        driver.OutsideEvent([&] { event(rig); });
    }
};

// The outside events a script can name.
void Act(EngineRig& rig, const QString& action)
{
    if (action == "connect")
        rig.engine.ConnectPressed();
    else if (action == "reply")
        rig.feed(ReplyFor(rig.state().sentCommand));
    else if (action == "bytes")
        rig.feed(Hex("01 03 04"));
    else if (action == "expire")
        rig.expire();
    else if (action == "checksum")
        rig.request(Command::Checksum);
    else if (action == "badZero") {
        rig.setValue(Command::ZeroCorrection, "abc");
        rig.request(Command::ZeroCorrection);
    } else if (action == "holdEnd") {
        if (rig.engine.Holding())
            rig.engine.HoldEnded();
    } else if (action == "close")
        rig.port.open = false;
    else if (action == "open")
        rig.port.open = true;
    else if (action == "pollOff")
        rig.panel.polling = false;
    else if (action == "pollOn")
        rig.panel.polling = true;
    else if (action != "none")
        qFatal("unknown action %s", qPrintable(action));
}

// "Установить связь" at 0 on the clock.
template <class Harness> void PressConnect(Harness& harness)
{
    harness.Start();
    harness.At(0, [](EngineRig& rig) { rig.engine.ConnectPressed(); });
}

// Steps "<time> <action>": the clock runs to the time, then the event happens.
template <class Harness> void Play(Harness& harness, const QStringList& steps)
{
    PressConnect(harness);
    for (const QString& step : steps) {
        const std::int64_t time = step.section(' ', 0, 0).toLongLong();
        const QString action = step.section(' ', 1);
        harness.At(time, [&action](EngineRig& rig) { Act(rig, action); });
    }
}

} // namespace

Q_DECLARE_METATYPE(WakeMode)

class TickDriverTest : public QObject {
    Q_OBJECT
private slots:
    void idleTicksAreAccountedExactly_data();
    void idleTicksAreAccountedExactly();
    void pollGoesOutOnTick301_data();
    void pollGoesOutOnTick301();
    void eventIsServedOnTheNextTick_data();
    void eventIsServedOnTheNextTick();
    void secondEventOfAMillisecondWaitsForTheBoundary_data();
    void secondEventOfAMillisecondWaitsForTheBoundary();
    void pauseServesAndCountsNoTick();
    void startingARunningDriverChangesNothing();
    void failedTickIsCountedOnceAndTheEngineGoesOn();
    void escapedErrorLeavesTheDriverConsistent();
    void sameAsPlainTicking_data();
    void sameAsPlainTicking();
    void wakesRarelyWhilePolling_data();
    void wakesRarelyWhilePolling();
};

void TickDriverTest::idleTicksAreAccountedExactly_data()
{
    QTest::addColumn<WakeMode>("mode");
    QTest::newRow("no wake at all") << WakeMode{};
    QTest::newRow("woken every ms") << WakeMode{WakeMode::Grid, 1};
    QTest::newRow("woken every 7 ms") << WakeMode{WakeMode::Grid, 7};
    QTest::newRow("woken every 333 ms") << WakeMode{WakeMode::Grid, 333};
}

// Polling off: nothing can happen, so the driver plans no wake-up, yet every millisecond still
// counts towards the next poll.
void TickDriverTest::idleTicksAreAccountedExactly()
{
    QFETCH(WakeMode, mode);
    Driven d(mode);
    d.rig.panel.polling = false;
    PressConnect(d);
    QCOMPARE(d.driver.NextWake(), std::nullopt);
    d.RunTo(1000);
    d.At(1000, [](EngineRig&) {}); // any outside event brings the count up to date
    QCOMPARE(d.rig.state().pollTicks, 1000);
    QCOMPARE(d.driver.TicksAccounted(), 1000);
    QCOMPARE(d.driver.TickTime(), 1000);
    QCOMPARE(d.driver.NextWake(), std::nullopt);
    QVERIFY(d.rig.port.wire.empty());

    // The box ticked after the limit: the poll goes out on the very next tick, at once.
    d.At(1000, [](EngineRig& rig) { rig.panel.polling = true; });
    QCOMPARE(d.trace.TickOf("frame 01 03 00 00 00 02"), 1001);
    QCOMPARE(d.driver.TicksAccounted(), 1001);
}

void TickDriverTest::pollGoesOutOnTick301_data()
{
    QTest::addColumn<WakeMode>("mode");
    QTest::newRow("woken when asked") << WakeMode{};
    QTest::newRow("woken 3 ms late") << WakeMode{WakeMode::Late, 3};
    QTest::newRow("woken 250 ms late") << WakeMode{WakeMode::Late, 250};
    QTest::newRow("woken every ms") << WakeMode{WakeMode::Grid, 1};
    QTest::newRow("woken every 7 ms") << WakeMode{WakeMode::Grid, 7};
    QTest::newRow("woken every 1000 ms") << WakeMode{WakeMode::Grid, 1000};
}

void TickDriverTest::pollGoesOutOnTick301()
{
    QFETCH(WakeMode, mode);
    Driven d(mode);
    PressConnect(d);
    if (mode.kind == WakeMode::Planned)
        QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(301));
    d.RunTo(1000);
    d.At(1000, [](EngineRig&) {});
    QCOMPARE(d.trace.TickOf("frame"), 301);
    QCOMPARE(d.trace.lines.size(), 1);
    QCOMPARE(d.rig.state().pollTicks, 0);
    QCOMPARE(d.driver.TicksAccounted(), 1000);
}

void TickDriverTest::eventIsServedOnTheNextTick_data()
{
    QTest::addColumn<QString>("before"); // sets the scene at 100 ms
    QTest::addColumn<QString>("event");  // at 5000 ms
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<WakeMode>("mode");

    const QString checksumFrame = "frame 01 03 00 35 00 02";
    for (const WakeMode& mode : {WakeMode{}, WakeMode{WakeMode::Late, 40}}) {
        const char* late = mode.kind == WakeMode::Late ? ", woken late" : "";
        QTest::newRow(qPrintable(QString("command%1").arg(late)))
            << "none"
            << "checksum" << checksumFrame << mode;
        QTest::newRow(qPrintable(QString("reply%1").arg(late)))
            << "checksum"
            << "reply"
            << "log Запрос конт. суммы - ок " << mode;
        QTest::newRow(qPrintable(QString("time-out%1").arg(late)))
            << "checksum"
            << "expire"
            << "log Запрос конт. суммы - ошибка связи" << mode;
        QTest::newRow(qPrintable(QString("port opened%1").arg(late)))
            << "close"
            << "open" << checksumFrame << mode;
    }
}

// Polling off, so that nothing but the event can give the driver work.
void TickDriverTest::eventIsServedOnTheNextTick()
{
    QFETCH(QString, before);
    QFETCH(QString, event);
    QFETCH(QString, outcome);
    QFETCH(WakeMode, mode);
    Driven d(mode);
    d.rig.panel.polling = false;
    PressConnect(d);
    d.At(100, [&](EngineRig& rig) { Act(rig, before); });
    if (event == "open")
        d.At(100, [](EngineRig& rig) { rig.request(Command::Checksum); });
    d.RunTo(5000);
    const std::int64_t wakes = d.driver.WakeUps();
    QCOMPARE(d.driver.NextWake(), std::nullopt);

    // Served at once, as tick 5001, with no wake-up waited for.
    d.At(5000, [&](EngineRig& rig) { Act(rig, event); });
    QCOMPARE(d.trace.TickOf(outcome), 5001);
    QCOMPARE(d.driver.TickTime(), 5001);
    QCOMPARE(d.driver.WakeUps(), wakes);
    if (d.driver.NextWake())
        QCOMPARE_GE(*d.driver.NextWake(), 5002);
}

// Once a tick has run ahead of its millisecond for an event, work that a second event of that
// millisecond makes due waits for the next tick's own boundary: no millisecond holds two ticks.
void TickDriverTest::secondEventOfAMillisecondWaitsForTheBoundary_data()
{
    QTest::addColumn<WakeMode>("mode");
    QTest::newRow("woken when asked") << WakeMode{};
    QTest::newRow("woken 5 ms late") << WakeMode{WakeMode::Late, 5};
}

void TickDriverTest::secondEventOfAMillisecondWaitsForTheBoundary()
{
    QFETCH(WakeMode, mode);
    Driven d(mode);
    PlainTimer plain;
    for (EngineRig* rig : {&d.rig, &plain.rig})
        rig->panel.polling = false;
    // For the plain timer the reply comes just after tick 5001, as it does for the driver.
    Play(plain, {"5000 checksum", "5001 reply", "6000 none"});
    PressConnect(d);
    d.RunTo(5000);
    d.At(5000, [](EngineRig& rig) { Act(rig, "checksum"); });
    QCOMPARE(d.trace.TickOf("frame 01 03 00 35 00 02"), 5001);
    d.At(5000, [](EngineRig& rig) { Act(rig, "reply"); });
    QCOMPARE(d.driver.TickTime(), 5001);
    QCOMPARE(d.trace.TickOf("Запрос конт. суммы - ок"), -1);
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(5002));
    d.RunTo(6000);
    d.At(6000, [](EngineRig&) {});
    QCOMPARE(d.trace.TickOf("Запрос конт. суммы - ок"), 5002);
    QCOMPARE(d.driver.TicksAccounted(), 6000);
    QCOMPARE(d.trace.lines, plain.trace.lines);
    QCOMPARE(StateOf(d.rig), StateOf(plain.rig));
}

void TickDriverTest::pauseServesAndCountsNoTick()
{
    Driven d;
    PressConnect(d);
    d.At(350, [](EngineRig& rig) { Act(rig, "reply"); });
    d.RunTo(351); // the good data reply is handled and the pause begins
    QVERIFY(d.rig.engine.Holding());
    QCOMPARE(int(d.rig.hold.begun), 1);
    QCOMPARE(d.driver.TicksAccounted(), 351);
    QCOMPARE(d.driver.NextWake(), std::nullopt);
    const QString held = StateOf(d.rig);

    // Wake-ups, a click and bytes during the pause run nothing and count nothing.
    for (std::int64_t t = 352; t < 851; t += 50) {
        d.clock.now = t;
        d.driver.Wake();
    }
    d.At(600, [](EngineRig& rig) { Act(rig, "checksum"); });
    d.At(700, [](EngineRig& rig) { rig.feed(Hex("AA")); });
    QCOMPARE(d.driver.TicksAccounted(), 351);
    QCOMPARE(d.driver.NextWake(), std::nullopt);
    QCOMPARE(d.trace.TickOf("frame 01 03 00 23"), -1);
    QCOMPARE(d.rig.state().pollTicks, 0);

    // The missed ticks are dropped; the next one is the tick after the pause, run at once for the
    // click that waited, which goes first.
    d.At(851, [](EngineRig& rig) { Act(rig, "holdEnd"); });
    QCOMPARE(d.driver.TickTime(), 852);
    QCOMPARE(d.driver.TicksAccounted(), 352);
    QCOMPARE(d.trace.TickOf("frame 01 03 00 35"), 852);
    d.At(853, [](EngineRig&) {});
    QCOMPARE(d.driver.TicksAccounted(), 353);
    QVERIFY(held != StateOf(d.rig));
}

void TickDriverTest::startingARunningDriverChangesNothing()
{
    Driven d;
    PressConnect(d);
    d.RunTo(200);
    d.driver.Start(); // "Изменение сетевого адреса" on a running engine
    QVERIFY(d.driver.IsActive());
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(301));
    d.RunTo(301);
    QCOMPARE(d.trace.TickOf("frame"), 301);

    // Stopped, nothing is accounted; started again, the first tick is one interval away.
    d.driver.Stop();
    QVERIFY(!d.driver.IsActive());
    QCOMPARE(d.driver.NextWake(), std::nullopt);
    d.At(900, [](EngineRig& rig) { Act(rig, "reply"); });
    QCOMPARE(d.driver.TicksAccounted(), 301);
    d.driver.Start();
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(901));
}

// A tick whose send fails reaches the guard once; the engine and the driver go on.
void TickDriverTest::failedTickIsCountedOnceAndTheEngineGoesOn()
{
    Driven d;
    d.rig.panel.polling = false;
    PressConnect(d);
    d.At(10, [](EngineRig& rig) {
        Act(rig, "badZero");
        rig.request(Command::SpanCorrection);
    });
    QCOMPARE(d.trace.TickOf("error"), 11); // at once, for the click
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(12));
    d.RunTo(20);
    d.At(20, [](EngineRig&) {});
    QCOMPARE(d.rig.errors, 1);
    QVERIFY(
        d.rig.lastError.startsWith(QStringLiteral("'abc' is not a valid floating point value\n")));
    QCOMPARE(d.trace.TickOf("error"), 11);
    QCOMPARE(d.trace.TickOf("frame 01 10 00 20 00 03 06 00 02"), 12);
    QCOMPARE(d.trace.TickOf("frame 01 10 00 20 00 03 06 00 01"), -1);
    QCOMPARE(d.driver.WakeUps(), 1);
    QCOMPARE(d.driver.TicksAccounted(), 20);
}

// With no guard around the tick, the error leaves Wake; the failed tick is not run again and
// the ticks after it follow on the next wake-up, as a timer would go on after the error box.
void TickDriverTest::escapedErrorLeavesTheDriverConsistent()
{
    Driven d;
    PlainTimer plain;
    d.runTick = [&d] { d.rig.engine.Tick(); };
    for (EngineRig* rig : {&d.rig, &plain.rig}) {
        rig->panel.polling = false;
        Act(*rig, "badZero");
        rig->request(Command::SpanCorrection);
    }
    d.Start();
    plain.Start();
    d.clock.now = 10;
    QVERIFY_THROWS_EXCEPTION(olvenor::Error, d.driver.Wake());
    QCOMPARE(d.driver.TicksAccounted(), 1);
    QCOMPARE(d.driver.TickTime(), 1);
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(2)); // due at once
    QCOMPARE(d.rig.state().pending.Contains(Command::ZeroCorrection), std::uint8_t{0});
    d.driver.Wake();
    QCOMPARE(d.driver.TicksAccounted(), 10);
    QCOMPARE(d.trace.TickOf("frame 01 10 00 20 00 03 06 00 02"), 2);

    // The same through an outside event: the tick it makes due runs at once and fails, and the
    // next wake-up is planned all the same.
    d.At(20, [](EngineRig& rig) { Act(rig, "reply"); });
    QVERIFY_THROWS_EXCEPTION(olvenor::Error, d.At(30, [](EngineRig& rig) {
        Act(rig, "badZero");
        rig.request(Command::SpanCorrection);
    }));
    QCOMPARE(d.driver.TickTime(), 31);
    QCOMPARE(d.driver.NextWake(), std::optional<std::int64_t>(32));
    d.clock.now = 40;
    d.driver.Wake();
    QCOMPARE(d.driver.TicksAccounted(), 40);

    plain.At(20, [](EngineRig& rig) { Act(rig, "reply"); });
    plain.At(30, [](EngineRig& rig) {
        Act(rig, "badZero");
        rig.request(Command::SpanCorrection);
    });
    plain.RunTo(40);
    QCOMPARE(plain.rig.errors, 2);
    QVERIFY(d.rig.port.wire == plain.rig.port.wire);
    QCOMPARE(StateOf(d.rig), StateOf(plain.rig));
}

void TickDriverTest::sameAsPlainTicking_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<WakeMode>("mode");

    const QStringList polling{"320 reply",  "821 holdEnd", "830 reply",   "1500 checksum",
                              "1510 reply", "2500 none",   "3500 expire", "3800 holdEnd",
                              "5000 none",  "5001 expire", "6000 none"};
    const QStringList commands{"0 pollOff",  "40 checksum",  "41 badZero",  "50 reply",
                               "60 close",   "70 checksum",  "5000 open",   "5004 bytes",
                               "5005 bytes", "5006 bytes",   "5007 pollOn", "5010 reply",
                               "5100 reply", "5600 holdEnd", "9000 none"};
    std::mt19937 random(11);
    const char* actions[] = {"none",  "reply", "expire",  "checksum", "badZero", "holdEnd",
                             "close", "open",  "pollOff", "pollOn",   "connect", "bytes"};
    QStringList randomSteps;
    std::int64_t time = 0;
    for (int i = 0; i < 300; ++i) {
        time += random() % 600;
        randomSteps << QString("%1 %2").arg(time).arg(actions[random() % std::size(actions)]);
    }
    randomSteps << QString("%1 none").arg(time + 2000);

    const std::pair<const char*, WakeMode> modes[] = {
        {"woken when asked", WakeMode{}},
        {"woken 2 ms late", WakeMode{WakeMode::Late, 2}},
        {"woken every 13 ms", WakeMode{WakeMode::Grid, 13}},
        {"woken every ms", WakeMode{WakeMode::Grid, 1}},
    };
    for (const auto& [name, mode] : modes) {
        QTest::newRow(qPrintable(QString("polling, %1").arg(name))) << polling << mode;
        QTest::newRow(qPrintable(QString("commands, %1").arg(name))) << commands << mode;
        QTest::newRow(qPrintable(QString("random, %1").arg(name))) << randomSteps << mode;
    }
}

// The same outside events at the same moments: the same frames, log lines, displays and errors
// on the same ticks, the same state, and as many ticks served.
void TickDriverTest::sameAsPlainTicking()
{
    QFETCH(QStringList, steps);
    QFETCH(WakeMode, mode);
    PlainTimer plain;
    Driven d(mode);
    Play(plain, steps);
    Play(d, steps);
    QCOMPARE(d.trace.lines, plain.trace.lines);
    QCOMPARE(StateOf(d.rig), StateOf(plain.rig));
    QCOMPARE(d.driver.TicksAccounted(), plain.served);
    QVERIFY(!plain.trace.lines.isEmpty());
}

void TickDriverTest::wakesRarelyWhilePolling_data()
{
    QTest::addColumn<bool>("polling");
    QTest::addColumn<int>("maxWakeUps"); // in 60 s
    QTest::newRow("polling on") << true << 60 * 2;
    QTest::newRow("polling off") << false << 0;
}

// A detector that answers every request 20 ms after it was sent, the pause ending 500 ms after
// it began: a poll cycle of about 842 ms needs one wake-up, for the poll; the replies and the end
// of the pause are served in their own events.
void TickDriverTest::wakesRarelyWhilePolling()
{
    QFETCH(bool, polling);
    QFETCH(int, maxWakeUps);
    Driven d;
    d.rig.panel.polling = polling;
    PressConnect(d);
    std::optional<std::int64_t> replyAt;
    std::optional<std::int64_t> pauseEndAt;
    std::size_t framesSeen = 0;
    int pausesSeen = 0;
    constexpr std::int64_t kRun = 60'000;
    while (d.clock.now < kRun) {
        std::int64_t next = kRun;
        for (const auto& at : {d.driver.NextWake(), replyAt, pauseEndAt}) {
            if (at)
                next = std::min(next, *at);
        }
        if (replyAt == next) {
            replyAt.reset();
            d.At(next, [](EngineRig& rig) { Act(rig, "reply"); });
        } else if (pauseEndAt == next) {
            pauseEndAt.reset();
            d.At(next, [](EngineRig& rig) { Act(rig, "holdEnd"); });
        } else {
            d.RunTo(next);
        }
        if (d.rig.port.wire.size() > framesSeen) {
            framesSeen = d.rig.port.wire.size();
            replyAt = d.clock.now + 20;
        }
        if (int(d.rig.hold.begun) > pausesSeen) {
            pausesSeen = int(d.rig.hold.begun);
            pauseEndAt = d.clock.now + 500;
        }
    }
    QVERIFY2(d.driver.WakeUps() <= maxWakeUps, qPrintable(QString::number(d.driver.WakeUps())));
    if (polling) {
        const int cycles = int(kRun / 843);
        QVERIFY(d.rig.log().count("Запрос данных - ок") >= cycles);
        QVERIFY(d.driver.WakeUps() >= cycles);
        qInfo("%lld wake-ups in %lld ms of polling", qlonglong(d.driver.WakeUps()),
              qlonglong(kRun));
    }
}

QTEST_GUILESS_MAIN(TickDriverTest)
#include "tst_tick_driver.moc"
