// olvenor-sim as a program: its port line, its link, its options, its ending.

#include "sim_rig.h"
#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

using olvenor::testing::CrcIntact;
using olvenor::testing::Hex;

namespace {

// Result of a run of the simulator that is expected to end by itself. An exit code of -1 stands
// for a run that did not end normally, so it matches none of the codes 0, 1 and 2 the tests
// compare with. Errors are decoded because the messages are in Russian; stdout stays as raw bytes.
struct Finished {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// Runs the simulator with the given arguments and collects its exit code and both output streams.
// It suits runs that stop by themselves, such as --help or a refused option; a simulator that
// starts serving would sit here until the limit.
Finished RunToEnd(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(OLVENOR_SIM_PATH), arguments);
    Finished finished;
    // False after 10 seconds without an end, and also when the program could not be started. Both
    // return the default Finished, with -1 and no output; the kill and the second wait keep a
    // stuck process from outliving the call.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return finished;
    }
    // QProcess gives a meaningful exit code for a normal exit only, so a crash is mapped to -1 and
    // cannot pass for an ordinary code.
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

} // namespace

// Tests that need a serving simulator talk to it through a SimRig; those about refusals and help
// run it to its end with RunToEnd. Exit codes are part of what is checked: 0 for a stop by signal
// or for help, 1 when a port or link cannot be had, 2 for bad options.
class SimProcess : public QObject {
    Q_OBJECT

private slots:
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void stopsWithinASecondWhenTheMasterNeverReads_data();
    void stopsWithinASecondWhenTheMasterNeverReads();
    void linkNamesThePortAndGoesAtTheEnd();
    void linkLeftByAnEarlierRunIsReplaced();
    void linkNeverClobbersAFile();
    void linkTakenOverIsLeftAlone();
    void exclusiveModeOutlivesNoTool_data();
    void exclusiveModeOutlivesNoTool();
    void servesAGivenDevice();
    void missingDeviceIsAnError();
    void helpDocumentsEveryOption();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void acceptsRepeatsThatMeanSomething_data();
    void acceptsRepeatsThatMeanSomething();
    void parserSpeaksRussian();
};

// The three signals that ask a program to end: Ctrl+C, a plain kill and the loss of the terminal.
void SimProcess::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void SimProcess::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);
    SimRig sim({});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY(sim.port().startsWith(QStringLiteral("/dev/")));
    sim.send(kDataPoll);
    // A full exchange before the signal shows that the simulator was serving, so the stop is not
    // one during startup.
    QCOMPARE(sim.readReply(9).toHex(' '), kDataReply.toHex(' '));

    QVERIFY(sim.stop(signal));
    // A process killed by a signal's default action is reported as CrashExit. NormalExit with code
    // 0 therefore shows that the signal was caught and the program left by its own path, which
    // also logs the word for "stopped".
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY2(sim.log().contains(QStringLiteral("остановлен")), qPrintable(sim.log()));
}

void SimProcess::stopsWithinASecondWhenTheMasterNeverReads_data()
{
    // Called from here, the other table function adds its column and rows to this test's table, so
    // both tests run over the same signals.
    stopsCleanlyOnSignal_data();
}

// A master that sends and never reads: replies of 4 kB fill the pseudo-terminal, the simulator
// drops what the line no longer takes, and a stop that comes while it waits for room ends it
// within a second, its link removed.
void SimProcess::stopsWithinASecondWhenTheMasterNeverReads()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("port"));
    // 4000 bytes written as hex pairs, with the last space trimmed. Added to the 9 bytes of a
    // normal reply they make 4009 bytes per poll, so a few unread replies are enough to fill the
    // terminal's buffer.
    const QString extra = QString(QStringLiteral("55 ")).repeated(4000).trimmed();
    SimRig sim({"--link", link, "--baud", "115200", "--extra", extra});
    QVERIFY2(sim.start(), qPrintable(sim.why()));

    const QString undelivered = QStringLiteral("не доставлен");
    QElapsedTimer clock;
    clock.start();
    // How many replies fit is up to the system, so polls are sent until the log reports one as
    // undelivered, for 20 seconds at most. The result of the inner wait is not used: the loop
    // condition looks at the log again.
    while (!sim.log().contains(undelivered) && clock.elapsed() < 20000) {
        sim.send(kDataPoll);
        sim.waitForLog(undelivered, 1, 20);
    }
    // The log holds replies of 4 kB in hex, so a failure prints just its last 500 characters.
    QVERIFY2(sim.log().contains(undelivered), qPrintable(sim.log().right(500)));
    // One more, so that the stop finds it waiting for room on the line.
    sim.send(kDataPoll);
    QVERIFY(
        sim.waitForLog(QStringLiteral(" <- 01 03 00 00 00 02 C4 0B"),
                       int(sim.log().count(QStringLiteral(" <- 01 03 00 00 00 02 C4 0B"))) + 1));

    // The signal is sent directly and timed here, because the time the ending takes is the point
    // of the test.
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(sim.process().processId()), signal);
    // The wait is longer than the second allowed, so a stop of 1.5 seconds, say, still ends here
    // and fails below with its measured time.
    QVERIFY(sim.process().waitForFinished(3000));
    const qint64 took = stopping.elapsed();
    qInfo("ended %lld ms after the signal", took);
    QVERIFY2(took < 1000, QByteArray::number(took));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    // Both checks are needed. exists() follows the link, and the terminal it points to goes with
    // the simulator, so a link left behind would also count as not existing; isSymLink() looks at
    // the link itself.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void SimProcess::linkNamesThePortAndGoesAtTheEnd()
{
    // Declared before the rig, so destroyed after it: the directory with the link outlasts the
    // simulator on an early return too.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("olvenor-port"));
    SimRig sim({"--link", link});
    QVERIFY2(sim.start(), qPrintable(sim.why()));

    // With --link the port is announced under the link's name, while the link itself points to the
    // pseudo-terminal under /dev/pts.
    QCOMPARE(sim.port(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(link).symLinkTarget().startsWith(QStringLiteral("/dev/pts/")));
    sim.send(kDataPoll);
    QCOMPARE(sim.readReply(9).toHex(' '), kDataReply.toHex(' '));

    QVERIFY(sim.stop(SIGTERM));
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void SimProcess::linkLeftByAnEarlierRunIsReplaced()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("olvenor-port"));
    // A dangling link, such as remains when a run ends without cleaning up. QFile::link does not
    // need its target to exist. An existence check that follows links would see nothing here,
    // though the name is taken.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/no-such-terminal"), link));

    SimRig sim({"--link", link});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    sim.send(kDataPoll);
    QCOMPARE(sim.readReply(9).toHex(' '), kDataReply.toHex(' '));
}

void SimProcess::linkNeverClobbersAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    // An ordinary file at the link's path is an error and not something to replace: exit code 1,
    // the path in the message, nothing on stdout. The content is read back afterwards, since a
    // file emptied or written anew would still exist.
    const Finished run = RunToEnd({"--link", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(path), qPrintable(run.err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void SimProcess::linkTakenOverIsLeftAlone()
{
    // A second run on the same name takes the link over; the first one's exit keeps it.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("olvenor-port"));
    SimRig first({"--link", link});
    QVERIFY2(first.start(), qPrintable(first.why()));
    // The target is noted before the second run starts, as the same link then leads to another
    // terminal. Comparing the two targets shows that the link was taken over and not merely left
    // in place.
    const QString firstTarget = QFileInfo(link).symLinkTarget();
    SimRig second({"--link", link});
    QVERIFY2(second.start(), qPrintable(second.why()));
    QVERIFY(QFileInfo(link).symLinkTarget() != firstTarget);

    // The first simulator created a link of this name, but the name now belongs to the second.
    // Removing it by name alone on exit would take away the port of a simulator that is still
    // running.
    QVERIFY(first.stop(SIGTERM));
    QVERIFY(QFileInfo(link).isSymLink());
    second.send(kDataPoll);
    QCOMPARE(second.readReply(9).toHex(' '), kDataReply.toHex(' '));
}

// An empty ending leaves the holder running. freed says whether the port must open again at the
// end, once the other descriptor, if the row has one, is closed too.
void SimProcess::exclusiveModeOutlivesNoTool_data()
{
    QTest::addColumn<QString>("ending");     // what becomes of the program holding the port
    QTest::addColumn<bool>("openElsewhere"); // another descriptor on the port meanwhile
    QTest::addColumn<bool>("freed");

    QTest::newRow("killed") << QStringLiteral("kill") << false << true;
    QTest::newRow("closed its port") << QStringLiteral("close") << false << true;
    QTest::newRow("still running") << QString() << false << false;
    // Nobody can tell which descriptor set the mode: while any is open, the mode stays.
    QTest::newRow("killed, the port open elsewhere") << QStringLiteral("kill") << true << true;
}

void SimProcess::exclusiveModeOutlivesNoTool()
{
    QFETCH(QString, ending);
    QFETCH(bool, openElsewhere);
    QFETCH(bool, freed);

    SimRig sim({});
    // Unlike the other tests, this one passes false to start() and calls openPort() at the end. A
    // descriptor of the rig's own, open all along, would count as another user of the port and
    // keep the mode on.
    QVERIFY2(sim.start(false), qPrintable(sim.why()));
    // Opened before the holder starts, since once the holder has set the exclusive mode an
    // ordinary open fails with EBUSY. -1 marks rows without a second descriptor.
    const int elsewhere = openElsewhere ? olvenor::testing::OpenRawTerminal(sim.port()) : -1;
    QProcess holder;
    // The checks below return from the function when they fail, so the holder is ended by a guard
    // and not by a last line. For a holder that has already been killed the guard changes nothing.
    const auto endHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    holder.start(QStringLiteral(OLVENOR_PORT_HOLDER_PATH), {sim.port()});
    // The holder prints "held" once it has the port. Without waiting for that line the first look
    // could come before the mode is set and find the port open.
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    // Refused as the tool refuses it. A privileged user's open goes through, and its close
    // makes the simulator check the mode: it must stay with the live holder. While it checks,
    // the mode is briefly off; the next look waits until it has said so.
    const QString kept = QStringLiteral("исключительный режим остаётся");
    int looks = 0;
    // One look at the port, which must fail with EBUSY. As root it also waits for one more log
    // entry saying the mode stays; looks carries that count from call to call. The checks return
    // from the lambda alone, so a failure is recorded but the test function goes on.
    const auto refused = [&] {
        QCOMPARE(ToolCanOpen(sim.port()), EBUSY);
        if (::geteuid() == 0)
            QVERIFY2(sim.waitForLog(kept, ++looks), qPrintable(sim.log()));
    };
    // Looking twice shows that the first look did not itself release the mode.
    refused();
    refused();
    // Taken before the holder ends, so that the entry caused by its ending can be told from those
    // caused by the looks above. Without root rights there may be none so far, and the count
    // starts from 0.
    const int keptSoFar = int(sim.log().count(kept));

    if (ending == QLatin1String("kill")) {
        holder.kill(); // SIGKILL: the port is never closed by the program
        QVERIFY(holder.waitForFinished(5000));
    } else if (ending == QLatin1String("close")) {
        // The holder closes its port but goes on running, so here the mode has to go on the
        // closing and not on the end of the process. Its answer "closed" is awaited, or the looks
        // below could come too early.
        holder.write("close\n");
        QVERIFY(holder.waitForReadyRead(5000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("closed"));
    }
    if (elsewhere >= 0) {
        // The holder is gone but a descriptor is still open, so the simulator checks, finds the
        // port in use and logs once more that the mode stays.
        QVERIFY2(sim.waitForLog(kept, keptSoFar + 1), qPrintable(sim.log()));
        // Brings the counter in step with the entry just awaited. Otherwise the next look as root
        // would be satisfied by that entry instead of waiting for its own.
        looks = keptSoFar + 1;
        refused();
        ::close(elsewhere);
    }

    // The holder still lives in this row, so the port must stay refused, and there is no release
    // to wait for.
    if (!freed) {
        refused();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // The simulator lifts the mode some time after the last descriptor is closed, so the port is
    // tried at short intervals for up to 5 seconds. The comparison after the loop prints the error
    // number if it is still refused.
    while (ToolCanOpen(sim.port()) != 0 && timer.elapsed() < 5000)
        QTest::qWait(20);
    QCOMPARE(ToolCanOpen(sim.port()), 0);
    // Opening is not enough: a complete exchange shows that the simulator still serves the port
    // after its former user has gone.
    QVERIFY2(sim.openPort(), qPrintable(sim.why()));
    sim.send(kDataPoll);
    QCOMPARE(sim.readReply(9).toHex(' '), kDataReply.toHex(' '));
}

void SimProcess::servesAGivenDevice()
{
    // A pseudo-terminal made here stands for the serial device; the test talks on its master.
    olvenor::testing::PseudoTerminal line;
    QVERIFY(line.Valid());
    const QString device = line.Path();

    SimRig sim({"--device", device, "--address", "3"});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    // With --device the announced port is the given path itself; no terminal of the simulator's
    // own and no link comes between.
    QCOMPARE(sim.port(), device);

    // Address 3 poll; the reply is 03 03 04 06 00 00 00 and its CRC.
    QVERIFY(line.Write(Hex("03 03 00 00 00 02 C5 E9")));
    const QByteArray reply = line.Read(9, 3000);
    // Written in lower case because toHex produces lower-case digits.
    QCOMPARE(reply.toHex(' '), QByteArray("03 03 04 06 00 00 00 d9 7b"));
}

void SimProcess::missingDeviceIsAnError()
{
    const Finished run = RunToEnd({"--device", "/dev/no-such-port"});
    // The options are well formed and the failure comes from the system, hence exit code 1 and not
    // 2. The message has to name the device.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("/dev/no-such-port")), qPrintable(run.err));
}

void SimProcess::helpDocumentsEveryOption()
{
    const Finished run = RunToEnd({"--help"});
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromUtf8(run.out);
    // The search is for plain substrings, so the space after "--concentration " and "--split "
    // matters. Without it "--concentration-bytes" and "--split-pause" would satisfy the check even
    // if the shorter options were missing from the help.
    for (const char* option : {"--link",
                               "--device",
                               "--baud",
                               "--pace",
                               "--address",
                               "--bus",
                               "--concentration ",
                               "--drift",
                               "--threshold1",
                               "--threshold2",
                               "--checksum",
                               "--sensor-break",
                               "--silent",
                               "--drop",
                               "--bad-crc",
                               "--seed",
                               "--delay",
                               "--split ",
                               "--split-pause",
                               "--extra",
                               "--concentration-bytes",
                               "--status-byte",
                               "--help",
                               "--version",
                               "--t90",
                               "--sensitivity",
                               "--zero-offset",
                               "--noise",
                               "--span-range",
                               "--slow-factor",
                               "--fault",
                               "--tap",
                               "--control"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

// One bad command line per row, with a text the message must contain. Mostly that is the option;
// where it stands in «», the message must quote the argument itself as given, or with its control
// characters spelled out.
void SimProcess::rejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the option the message must name

    QTest::newRow("unknown option") << QStringList{"--colour"} << QStringLiteral("--colour");
    QTest::newRow("not an option") << QStringList{"port"} << QStringLiteral("port");
    QTest::newRow("missing value") << QStringList{"--link"} << QStringLiteral("--link");
    QTest::newRow("value to a flag") << QStringList{"--silent=1"} << QStringLiteral("--silent");
    QTest::newRow("address 0") << QStringList{"--address", "0"} << QStringLiteral("--address");
    // Modbus slave addresses run from 1 to 247, so 0 and 248 are the nearest values outside.
    QTest::newRow("address 248") << QStringList{"--address", "248"} << QStringLiteral("--address");
    QTest::newRow("baud not a number") << QStringList{"--baud", "fast"} << QStringLiteral("--baud");
    QTest::newRow("fraction above 1") << QStringList{"--drop", "1.5"} << QStringLiteral("--drop");
    QTest::newRow("negative fraction")
        << QStringList{"--bad-crc", "-0.1"} << QStringLiteral("--bad-crc");
    // The detector's number format has six digits, and a million needs seven.
    QTest::newRow("concentration a million")
        << QStringList{"--concentration", "1000000"} << QStringLiteral("--concentration");
    QTest::newRow("concentration text")
        << QStringList{"--concentration", "7a"} << QStringLiteral("--concentration");
    QTest::newRow("three value bytes") << QStringList{"--concentration-bytes", "00 FF FF"}
                                       << QStringLiteral("--concentration-bytes");
    // Seven digits leave half a byte over.
    QTest::newRow("odd hex digits")
        << QStringList{"--checksum", "12AB00F"} << QStringLiteral("--checksum");
    QTest::newRow("status byte 256")
        << QStringList{"--status-byte", "256"} << QStringLiteral("--status-byte");
    QTest::newRow("refusal code 0") << QStringList{"--refuse", "0"} << QStringLiteral("--refuse");
    QTest::newRow("split of 0 bytes") << QStringList{"--split", "0"} << QStringLiteral("--split");
    QTest::newRow("negative delay") << QStringList{"--delay", "-5"} << QStringLiteral("--delay");
    QTest::newRow("bus address 0") << QStringList{"--bus", "0,3"} << QStringLiteral("--bus");
    QTest::newRow("bus with an empty place")
        << QStringList{"--bus", "3,,5"} << QStringLiteral("--bus");
    QTest::newRow("bus and an address")
        << QStringList{"--bus", "3,5", "--address", "3"} << QStringLiteral("--address");
    QTest::newRow("own value of a detector not on the line")
        << QStringList{"--bus", "3,5", "--concentration", "7=1"}
        << QStringLiteral("--concentration");
    // There is no --bus here, so the prefix 300 is refused as an address and not for being absent
    // from a list.
    QTest::newRow("own value of address 300")
        << QStringList{"--threshold1", "300=5"} << QStringLiteral("--threshold1");
    // 12 is a single byte, while a checksum has four: the part after "3=" is held to the same
    // rules as a value without a prefix.
    QTest::newRow("own value that is not one")
        << QStringList{"--bus", "3", "--checksum", "3=12"} << QStringLiteral("--checksum");
    QTest::newRow("a line fault has no own value")
        << QStringList{"--delay", "1=5"} << QStringLiteral("--delay");
    QTest::newRow("link with a device")
        << QStringList{"--link", "/tmp/x", "--device", "/dev/ttyS0"} << QStringLiteral("--link");
    // By default Qt's parser would split "-link" into the one-letter options l, i, n and k. The
    // quotes in the expected text make sure that the whole word is reported as typed.
    QTest::newRow("not an option, with a single dash")
        << QStringList{"-link", "/tmp/x"} << QStringLiteral("«-link»");
    QTest::newRow("t90 below 0") << QStringList{"--t90", "-1"} << QStringLiteral("«-1»");
    QTest::newRow("t90 over an hour") << QStringList{"--t90", "3601"} << QStringLiteral("--t90");
    QTest::newRow("sensitivity 101")
        << QStringList{"--sensitivity", "101"} << QStringLiteral("--sensitivity");
    QTest::newRow("negative noise") << QStringList{"--noise", "-0.1"} << QStringLiteral("--noise");
    // The order of the limits is checked after both are read, with the decimal comma allowed: 2 is
    // above 0.5.
    QTest::newRow("span range upside down")
        << QStringList{"--span-range", "2..0,5"} << QStringLiteral("«2..0,5»");
    QTest::newRow("span range from 0")
        << QStringList{"--span-range", "0..2"} << QStringLiteral("--span-range");
    QTest::newRow("span range of one number")
        << QStringList{"--span-range", "2"} << QStringLiteral("--span-range");
    QTest::newRow("slow factor below 1")
        << QStringList{"--slow-factor", "0.5"} << QStringLiteral("--slow-factor");
    QTest::newRow("unknown fault") << QStringList{"--fault", "fire"} << QStringLiteral("«fire»");
    // Link and tap would need the same name in the file system, so the clash is refused before
    // either is created.
    QTest::newRow("tap at the link's path")
        << QStringList{"--link", "/tmp/x", "--tap", "/tmp/x"} << QStringLiteral("--tap");

    // Control characters: shown, never passed on, whatever the option.
    QTest::newRow("a carriage return in the link")
        << QStringList{"--link", "/tmp/port\r"} << QStringLiteral("«/tmp/port\\r»");
    QTest::newRow("a tab in the device")
        << QStringList{"--device", "/dev/ttyUSB0\t"} << QStringLiteral("--device");
    // The escape character would start a terminal command if printed as it is. The message has to
    // show it as the four characters \x1B.
    QTest::newRow("an escape in the tap")
        << QStringList{"--tap", "/tmp/tap\x1b[2J"} << QStringLiteral("\\x1B");
    QTest::newRow("a line feed in the control FIFO")
        << QStringList{"--control", "/tmp/c\nx"} << QStringLiteral("--control");
    QTest::newRow("a carriage return after a number")
        << QStringList{"--concentration", "42,8\r"} << QStringLiteral("--concentration");
    QTest::newRow("a DEL in a bus address")
        << QStringList{"--bus", "3,5\x7f"} << QStringLiteral("\\x7F");
    QTest::newRow("a control character in an option's name")
        << QStringList{"--li\rnk", "/tmp/x"} << QStringLiteral("«--li\\rnk»");

    // Empty values: nothing stands in for them.
    QTest::newRow("empty link") << QStringList{"--link="} << QStringLiteral("--link");
    QTest::newRow("empty concentration")
        << QStringList{"--concentration", ""} << QStringLiteral("--concentration");
    QTest::newRow("empty tap") << QStringList{"--tap="} << QStringLiteral("--tap");
    QTest::newRow("empty fault") << QStringList{"--fault", ""} << QStringLiteral("--fault");
    // The prefix "3=" is there but nothing follows it, which counts as an empty value and not as
    // zero.
    QTest::newRow("empty own value")
        << QStringList{"--bus", "3", "--t90", "3="} << QStringLiteral("--t90");

    // A value given twice where there is room for one: neither is taken.
    QTest::newRow("baud twice") << QStringList{"--baud", "9600", "--baud", "19200"}
                                << QStringLiteral("«19200»");
    QTest::newRow("concentration twice") << QStringList{"--concentration", "5", "--concentration=6"}
                                         << QStringLiteral("--concentration");
    // Two values for the same detector clash even though the option itself may be repeated. The
    // message has to say which detector it is, 17.
    QTest::newRow("one detector's value twice")
        << QStringList{"--bus", "3,17", "--t90", "17=1", "--t90", "17=2"}
        << QStringLiteral("датчика 17");
    QTest::newRow("the same fault twice")
        << QStringList{"--fault", "open", "--fault", "open"} << QStringLiteral("--fault");
    QTest::newRow("two links") << QStringList{"--link", "/tmp/a", "--link", "/tmp/b"}
                               << QStringLiteral("--link");
    QTest::newRow("two buses") << QStringList{"--bus", "1", "--bus", "2"}
                               << QStringLiteral("--bus");
}

void SimProcess::rejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    const Finished run = RunToEnd(arguments);
    // Code 2 keeps a wrong command line apart from the 1 of a port or link that cannot be had.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(named), qPrintable(run.err));
    // One message, and the pointer to the help.
    QCOMPARE(run.err.count('\n'), 2);
    QVERIFY2(run.err.endsWith(QStringLiteral("Справка: olvenor-sim --help\n")),
             qPrintable(run.err));
    // Apart from the line ends, no control character may reach the terminal, for instance a
    // carriage return that would overwrite the start of the message.
    for (QChar c : run.err)
        QVERIFY2(c == '\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F), qPrintable(run.err));
}

// The counterpart of the rows refused for being given twice: repeats that add something or change
// nothing must start the simulator as usual.
void SimProcess::acceptsRepeatsThatMeanSomething_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // 60 is above both default thresholds and would normally give the status 03. The reply 00 00
    // shows a detector whose alarm does not follow its reading.
    QTest::newRow("several faults")
        << QStringList{"--fault", "stuck-alarm", "--fault", "slow", "--concentration", "60"}
        << Hex("01 03 00 23 00 01 75 C0") << Hex("01 03 02 00 00 B8 44");
    // The general value and the one for 17 do not count as a repeat. Detector 17 reports its own
    // 8.5, 05 85 00 00, and not the 5 meant for the rest.
    QTest::newRow("a value for all and one for a detector")
        << QStringList{"--bus", "1,17", "--concentration", "5", "--concentration", "17=8,5"}
        << Hex("11 03 00 00 00 02 C6 9B") << Hex("11 03 04 05 85 00 00 FA D7");
    QTest::newRow("a flag twice") << QStringList{"--pace", "--pace"} << kDataPoll << kDataReply;
}

void SimProcess::acceptsRepeatsThatMeanSomething()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    SimRig sim(arguments);
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    sim.send(request);
    QCOMPARE(sim.read(int(reply.size())).toHex(' '), reply.toHex(' '));
}

// Qt's parser says what it finds wrong in the program's language (Qt's Russian translation).
void SimProcess::parserSpeaksRussian()
{
    // The whole of stderr is compared, not a part of it. Messages left in English, or a change in
    // the program's prefix or the closing line, would fail here.
    QCOMPARE(RunToEnd({"--link"}).err,
             QStringLiteral("olvenor-sim: Отсутствует значение после «--link».\n"
                            "Справка: olvenor-sim --help\n"));
    QCOMPARE(RunToEnd({"--pace=1"}).err,
             QStringLiteral("olvenor-sim: Неожиданное значение после «--pace».\n"
                            "Справка: olvenor-sim --help\n"));
}

// No display is needed here either: the tests use processes, files and terminals, and a
// QCoreApplication is enough for them.
QTEST_GUILESS_MAIN(SimProcess)
#include "tst_sim_process.moc"
