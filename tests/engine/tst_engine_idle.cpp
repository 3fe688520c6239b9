// The shortcut a sleeping tick driver takes: TicksUntilWork must tell truthfully when a tick can
// do more than count, and SkipIdleTicks(n) must leave the engine exactly as n ticks would.

#include "testing/engine_rig.h"

#include <QtTest>

#include <limits>
#include <optional>
#include <random>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

QString Describe(EngineRig& rig, bool withPollTicks = true)
{
    const LinkState& s = rig.state();
    QString pending;
    for (const CommandRow& row : kCommands)
        pending += s.pending.Contains(row.command) ? '1' : '0';
    QString out;
    QTextStream(&out) << "replyPosition=" << s.replyPosition
                      << " expectedReplyLength=" << s.expectedReplyLength
                      << " sentCommand=" << int(s.sentCommand) << " reply=" << HexText(s.reply)
                      << " request=" << HexText(s.request)
                      << " pollTicks=" << (withPollTicks ? s.pollTicks : 0)
                      << " linkFaults=" << s.linkFaults << " replyTimedOut=" << s.replyTimedOut
                      << " replyComplete=" << s.replyComplete
                      << " requestOutstanding=" << s.requestOutstanding
                      << " receptionArmed=" << s.receptionArmed << " pending=" << pending
                      << " holding=" << rig.engine.Holding() << " timer=" << rig.timer.running
                      << "/" << int(rig.timer.starts) << " holds=" << int(rig.hold.begun)
                      << " errors=" << rig.errors << " wire=" << HexText(rig.port.wire)
                      << " log=" << rig.log().join('|') << " displays=" << rig.displays().join('|');
    return out;
}

enum class Setup {
    Fresh,
    PollAt250,
    PollAt300,
    PollAtTop,
    PollingOff,
    ClosedWithCommand,
    OpenWithCommand,
    Busy,
    BusyReplyReady,
    BusyTimedOut,
    Holding,
    LateReply,
    ClosedPolling,
    CommandAfterTimeout
};

void Apply(EngineRig& rig, Setup setup)
{
    LinkState& s = rig.forceState();
    switch (setup) {
    case Setup::Fresh:
        break;
    case Setup::PollAt250:
        s.pollTicks = 250;
        break;
    case Setup::PollAt300:
        s.pollTicks = 300;
        break;
    case Setup::PollAtTop:
        s.pollTicks = std::numeric_limits<std::int32_t>::max();
        break;
    case Setup::PollingOff:
        rig.panel.polling = false;
        break;
    case Setup::ClosedWithCommand:
        rig.port.open = false;
        rig.request(Command::ReadThresholds);
        break;
    case Setup::OpenWithCommand:
        rig.request(Command::ReadThresholds);
        break;
    case Setup::Busy:
        rig.send(Command::Checksum);
        break;
    case Setup::BusyReplyReady:
        rig.send(Command::Checksum);
        rig.feed(ReadReply("00 00 00 00"));
        break;
    case Setup::BusyTimedOut:
        rig.send(Command::Checksum);
        rig.expire();
        break;
    case Setup::Holding:
        rig.send(Command::DataPoll);
        rig.feed(kDataReply428);
        rig.tick();
        break;
    case Setup::LateReply:
        rig.send(Command::Checksum);
        rig.expire();
        rig.tick();
        rig.feed(ReadReply("00 00 00 00"));
        break;
    case Setup::ClosedPolling:
        rig.port.open = false;
        break;
    case Setup::CommandAfterTimeout:
        rig.send(Command::Checksum);
        rig.panel.polling = false;
        rig.expire();
        rig.tick();
        rig.request(Command::ReadThresholds);
        break;
    }
}

} // namespace

// Lets the enum travel through the test table's columns. The macro specialises a template at
// global scope, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Setup)

class EngineIdleTicks : public QObject {
    Q_OBJECT
private slots:
    void ticksUntilWork_data();
    void ticksUntilWork();
    void skipMatchesTicking_data();
    void skipMatchesTicking();
};

void EngineIdleTicks::ticksUntilWork_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("expected"); // -1: nothing until an outside event

    // A poll goes out on the tick that finds the count at 300: from 0, 300 ticks count and the
    // 301st sends. From 250 that leaves 301 - 250 = 51.
    QTest::newRow("fresh, polling") << Setup::Fresh << 301;
    QTest::newRow("count at 250") << Setup::PollAt250 << 51;
    QTest::newRow("poll due") << Setup::PollAt300 << 1;
    // 301 minus this count is far below zero, yet the answer must still be 1, and the tick that
    // follows must cope with a count that cannot grow.
    QTest::newRow("count at its top") << Setup::PollAtTop << 1;
    QTest::newRow("polling off") << Setup::PollingOff << -1;
    QTest::newRow("port closed, command pending") << Setup::ClosedWithCommand << -1;
    QTest::newRow("port closed, polling") << Setup::ClosedPolling << -1;
    QTest::newRow("command pending") << Setup::OpenWithCommand << 1;
    QTest::newRow("awaiting reply") << Setup::Busy << -1;
    QTest::newRow("reply ready") << Setup::BusyReplyReady << 1;
    QTest::newRow("timed out") << Setup::BusyTimedOut << 1;
    QTest::newRow("paused") << Setup::Holding << -1;
    QTest::newRow("late reply ready") << Setup::LateReply << 1;
    // The late reply may still come, so the command is held back: 999 ticks pass idly and the
    // 1000th sends it.
    QTest::newRow("command after a time-out") << Setup::CommandAfterTimeout << 1000;
}

// Checked against plain ticking: the ticks before the announced one change nothing but the
// count, and the announced one does more.
void EngineIdleTicks::ticksUntilWork()
{
    QFETCH(Setup, setup);
    QFETCH(int, expected);

    EngineRig rig;
    Apply(rig, setup);
    const std::optional<std::uint32_t> work = rig.engine.TicksUntilWork();
    QCOMPARE(work ? int(*work) : -1, expected);

    const QString before = Describe(rig, false);
    // An answer of 301 gives 300 idle ticks to check, and an answer of 1 gives none. With no
    // answer, 5000 ticks stand in for "never", well past both the 301 of a poll and the 1000 of a
    // held command.
    const int idle = work ? int(*work) - 1 : 5000;
    for (int i = 0; i < idle; ++i) {
        rig.tick();
        QCOMPARE(Describe(rig, false), before);
    }
    if (work) {
        rig.tick();
        QVERIFY(Describe(rig, false) != before);
    }
}

void EngineIdleTicks::skipMatchesTicking_data()
{
    // Steps "<ticks> <action>": run the ticks, then act on both engines alike.
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("polling with replies")
        << QStringList{"1000 reply", "0 holdEnd", "3 reply", "700 expire", "5000 none"};
    QTest::newRow("port closed with a command")
        << QStringList{"0 checksum", "0 close", "5000 none", "0 open", "2 reply", "900 none"};
    QTest::newRow("poll box off for long")
        << QStringList{"0 pollOff", "100000 none", "0 pollOn", "1 none", "400 none"};
    QTest::newRow("connect pressed mid-exchange")
        << QStringList{"301 none", "0 connect", "50 reply", "300 expire", "2 none", "301 none"};
    QTest::newRow("command after a time-out") << QStringList{
        "301 none", "5 expire", "1 checksum", "600 none", "2 none", "500 reply", "2000 none"};
    QTest::newRow("paused with bytes")
        << QStringList{"301 reply", "1 none", "40 bytes", "900 holdEnd", "1 reply", "1000 none"};

    std::mt19937 random(7);
    const char* actions[] = {"none", "reply",   "expire", "checksum", "holdEnd", "close",
                             "open", "pollOff", "pollOn", "connect",  "bytes"};
    QStringList steps;
    for (int i = 0; i < 400; ++i)
        steps << QString("%1 %2").arg(random() % 700).arg(actions[random() % std::size(actions)]);
    QTest::newRow("random") << steps;
}

void EngineIdleTicks::skipMatchesTicking()
{
    QFETCH(QStringList, steps);

    EngineRig ticked;
    EngineRig skipped;
    auto act = [](EngineRig& rig, const QString& action) {
        if (action == "reply")
            rig.feed(ReplyFor(rig.state().sentCommand));
        else if (action == "expire")
            rig.expire();
        else if (action == "checksum")
            rig.request(Command::Checksum);
        else if (action == "holdEnd")
            rig.engine.HoldEnded();
        else if (action == "close")
            rig.port.open = false;
        else if (action == "open")
            rig.port.open = true;
        else if (action == "pollOff")
            rig.panel.polling = false;
        else if (action == "pollOn")
            rig.panel.polling = true;
        else if (action == "connect")
            rig.engine.ConnectPressed();
        else if (action == "bytes")
            rig.feed(Hex("01 03 04"));
    };
    for (const QString& step : steps) {
        const QStringList parts = step.split(' ');
        const int ticks = parts[0].toInt();
        ticked.tick(ticks);
        skipped.skip(std::uint32_t(ticks));
        QCOMPARE(Describe(skipped), Describe(ticked));
        act(ticked, parts[1]);
        act(skipped, parts[1]);
    }
}

// No application object is created and no event loop runs: time passes only where a test ticks,
// skips or expires the timer.
QTEST_APPLESS_MAIN(EngineIdleTicks)
#include "tst_engine_idle.moc"
