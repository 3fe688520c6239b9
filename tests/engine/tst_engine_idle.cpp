// The shortcut a sleeping tick driver takes: TicksUntilWork must tell truthfully when a tick can
// do more than count, and SkipIdleTicks(n) must leave the engine exactly as n ticks would.

#include "engine_rig.h"

#include <QtTest>

#include <limits>
#include <optional>
#include <random>

using namespace enginetest;
using olvenor::LinkState;

namespace {

QString Describe(Rig& rig, bool withPollTicks = true)
{
    const LinkState& s = rig.st();
    auto bytes = [](const auto& buf) {
        return QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size())).toHex();
    };
    QString out;
    QTextStream(&out) << "RecvPos=" << s.RecvPos << " ReplyLen=" << s.ReplyLen
                      << " RequestKind=" << s.RequestKind << " RecvBuf=" << bytes(s.RecvBuf)
                      << " SendBuf=" << bytes(s.SendBuf) << " Crc=" << s.Crc
                      << " PollTicks=" << (withPollTicks ? s.PollTicks : 0)
                      << " LinkFaults=" << s.LinkFaults << " ReplyTimedOut=" << s.ReplyTimedOut
                      << " ReplyReady=" << s.ReplyReady << " Busy=" << s.Busy
                      << " Receiving=" << s.Receiving << " Pending=" << s.PendingAddress
                      << s.PendingStatus << s.PendingThresholds << s.PendingThreshold1
                      << s.PendingThreshold2 << s.PendingChecksum << s.PendingSpan << s.PendingZero
                      << " paused=" << rig.engine.Paused() << " timer=" << rig.timer.running
                      << "/" << rig.timer.starts << " pauses=" << rig.pause.begun
                      << " errors=" << rig.errors << " wire=" << rig.port.wire.toHex()
                      << " log=" << rig.panel.log.join('|')
                      << " displays=" << rig.panel.displays.join('|');
    return out;
}

enum class Setup {
    Fresh, PollAt250, PollAt300, PollAtTop, PollingOff, ClosedWithCommand, OpenWithCommand,
    Busy, BusyReplyReady, BusyTimedOut, Paused, LateReply, ClosedPolling
};

void Apply(Rig& rig, Setup setup)
{
    LinkState& s = rig.st();
    switch (setup) {
    case Setup::Fresh: break;
    case Setup::PollAt250: s.PollTicks = 250; break;
    case Setup::PollAt300: s.PollTicks = 300; break;
    case Setup::PollAtTop: s.PollTicks = std::numeric_limits<std::int32_t>::max(); break;
    case Setup::PollingOff: rig.panel.polling = false; break;
    case Setup::ClosedWithCommand:
        rig.port.open = false;
        s.PendingThresholds = 1;
        break;
    case Setup::OpenWithCommand: s.PendingThresholds = 1; break;
    case Setup::Busy: rig.send(Cmd::Checksum); break;
    case Setup::BusyReplyReady:
        rig.send(Cmd::Checksum);
        rig.feed(ReadReply("00 00 00 00"));
        break;
    case Setup::BusyTimedOut:
        rig.send(Cmd::Checksum);
        rig.expire();
        break;
    case Setup::Paused:
        rig.send(Cmd::Poll);
        rig.feed(kDataReply428);
        rig.tick();
        break;
    case Setup::LateReply:
        rig.send(Cmd::Checksum);
        rig.expire();
        rig.tick();
        rig.feed(ReadReply("00 00 00 00"));
        break;
    case Setup::ClosedPolling: rig.port.open = false; break;
    }
}

} // namespace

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

    QTest::newRow("fresh, polling") << Setup::Fresh << 301;
    QTest::newRow("count at 250") << Setup::PollAt250 << 51;
    QTest::newRow("poll due") << Setup::PollAt300 << 1;
    QTest::newRow("count at its top") << Setup::PollAtTop << 1;
    QTest::newRow("polling off") << Setup::PollingOff << -1;
    QTest::newRow("port closed, command pending") << Setup::ClosedWithCommand << -1;
    QTest::newRow("port closed, polling") << Setup::ClosedPolling << -1;
    QTest::newRow("command pending") << Setup::OpenWithCommand << 1;
    QTest::newRow("awaiting reply") << Setup::Busy << -1;
    QTest::newRow("reply ready") << Setup::BusyReplyReady << 1;
    QTest::newRow("timed out") << Setup::BusyTimedOut << 1;
    QTest::newRow("paused") << Setup::Paused << -1;
    QTest::newRow("late reply ready") << Setup::LateReply << 1;
}

// Checked against plain ticking: the ticks before the announced one change nothing but the
// count, and the announced one does more.
void EngineIdleTicks::ticksUntilWork()
{
    QFETCH(Setup, setup);
    QFETCH(int, expected);

    Rig rig;
    Apply(rig, setup);
    const std::optional<std::uint32_t> work = rig.engine.TicksUntilWork();
    QCOMPARE(work ? int(*work) : -1, expected);

    const QString before = Describe(rig, false);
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
        << QStringList{"1000 reply", "0 pauseEnd", "3 reply", "700 expire", "5000 none"};
    QTest::newRow("port closed with a command")
        << QStringList{"0 checksum", "0 close", "5000 none", "0 open", "2 reply", "900 none"};
    QTest::newRow("poll box off for long")
        << QStringList{"0 pollOff", "100000 none", "0 pollOn", "1 none", "400 none"};
    QTest::newRow("establish link mid-exchange")
        << QStringList{"301 none", "0 establish", "50 reply", "300 expire", "2 none", "301 none"};
    QTest::newRow("paused with bytes")
        << QStringList{"301 reply", "1 none", "40 bytes", "900 pauseEnd", "1 reply", "1000 none"};

    std::mt19937 random(7);
    const char* actions[] = {"none",  "reply",   "expire", "checksum", "pauseEnd", "close",
                             "open",  "pollOff", "pollOn", "establish", "bytes"};
    QStringList steps;
    for (int i = 0; i < 400; ++i)
        steps << QString("%1 %2").arg(random() % 700).arg(actions[random() % std::size(actions)]);
    QTest::newRow("random") << steps;
}

void EngineIdleTicks::skipMatchesTicking()
{
    QFETCH(QStringList, steps);

    Rig ticked;
    Rig skipped;
    auto act = [](Rig& rig, const QString& action) {
        if (action == "reply") rig.feed(ReplyFor(rig.st().RequestKind));
        else if (action == "expire") rig.expire();
        else if (action == "checksum") rig.raise(Cmd::Checksum);
        else if (action == "pauseEnd") rig.engine.PauseEnded();
        else if (action == "close") rig.port.open = false;
        else if (action == "open") rig.port.open = true;
        else if (action == "pollOff") rig.panel.polling = false;
        else if (action == "pollOn") rig.panel.polling = true;
        else if (action == "establish") rig.engine.EstablishLink();
        else if (action == "bytes") rig.feed(Hex("01 03 04"));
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

QTEST_APPLESS_MAIN(EngineIdleTicks)
#include "tst_engine_idle.moc"
