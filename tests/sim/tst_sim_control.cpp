// The control channel of the real simulator: its FIFO, the terminal on its standard input, and
// input that must change nothing nor hold the line's replies back.

#include "sim_rig.h"
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The state line of the lone detector, as the simulator gives it now.
QString StateLine(SimRig& sim, const QString& fifo)
{
    const int before = int(sim.log().count(QStringLiteral(">> адрес 1: ")));
    if (!sim.command(fifo, QStringLiteral("state")) ||
        !sim.waitForLog(QStringLiteral(">> адрес 1: "), before + 1))
        return {};
    const QStringList lines = sim.log().split('\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].contains(QStringLiteral(">> адрес 1: ")))
            return lines[i].section(QStringLiteral(">> "), 1);
    return {};
}

// How long a data poll takes to be answered, in ms; -1 without a good reply.
qint64 PollTime(SimRig& sim)
{
    QElapsedTimer clock;
    clock.start();
    sim.send(kDataPoll);
    return sim.read(9, 2000).size() == 9 ? clock.elapsed() : -1;
}

} // namespace

class SimControl : public QObject {
    Q_OBJECT

private slots:
    void fifoIsTheOwnersAndGoesAtTheEnd();
    void fifoPlaceIsChecked_data();
    void fifoPlaceIsChecked();
    void unreadableCommandsChangeNothing();
    void aMegabyteLineLeavesRepliesOnTime();
    void commandsTypedOnTheTerminalReachIt();

private:
    QTemporaryDir dir_;
};

void SimControl::fifoIsTheOwnersAndGoesAtTheEnd()
{
    const QString fifo = dir_.filePath(QStringLiteral("owner"));
    SimRig sim({"--control", fifo});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    struct stat made {};
    QCOMPARE(::lstat(fifo.toLocal8Bit().constData(), &made), 0);
    QVERIFY(S_ISFIFO(made.st_mode));
    QCOMPARE(made.st_mode & 0777, mode_t(0600));
    QVERIFY(sim.command(fifo, QStringLiteral("gas 9")));
    QCOMPARE(sim.poll(), 9.0);

    QVERIFY(sim.stop(SIGTERM));
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(fifo));
}

void SimControl::fifoPlaceIsChecked_data()
{
    QTest::addColumn<QString>("there"); // what is at the path before the start
    QTest::addColumn<bool>("starts");

    QTest::newRow("a file") << QStringLiteral("file") << false;
    QTest::newRow("a FIFO left by a run that ended") << QStringLiteral("fifo") << true;
    QTest::newRow("a FIFO another program reads") << QStringLiteral("read fifo") << false;
}

void SimControl::fifoPlaceIsChecked()
{
    QFETCH(QString, there);
    QFETCH(bool, starts);

    const QString path = dir_.filePath(QStringLiteral("place-") + QString(QTest::currentDataTag()));
    const QByteArray local = path.toLocal8Bit();
    int reader = -1;
    if (there == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    } else {
        QCOMPARE(::mkfifo(local.constData(), 0600), 0);
        if (there == QLatin1String("read fifo"))
            reader = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    const auto closeReader = qScopeGuard([reader] {
        if (reader >= 0)
            ::close(reader);
    });

    SimRig sim({"--control", path});
    if (starts) {
        QVERIFY2(sim.start(), qPrintable(sim.why()));
        QVERIFY(sim.command(path, QStringLiteral("gas 4")));
        QCOMPARE(sim.poll(), 4.0);
        return;
    }
    QVERIFY(!sim.start(false));
    QVERIFY(sim.process().state() == QProcess::NotRunning || sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY2(sim.log().contains(path), qPrintable(sim.log()));
    QVERIFY(QFileInfo::exists(path));
    if (there == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

// Each input below is refused with one error line; the detector is as it was.
void SimControl::unreadableCommandsChangeNothing()
{
    const QString fifo = dir_.filePath(QStringLiteral("unreadable"));
    SimRig sim({"--concentration", "5", "--control", fifo});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    const QString before = StateLine(sim, fifo);
    QVERIFY2(before.contains(QStringLiteral("газ 5 % НКПР")), qPrintable(sim.log()));

    const QByteArrayList inputs = {
        "colour red\n",
        "gas\n",
        "gas 4 2\n",
        "gas nan\n",
        "gas 1e9\n",
        "t90 -3\n",
        "sensitivity lots\n",
        "fault fire on\n",
        "fault open maybe\n",
        "17 gas 8\n", // no detector 17 on this line
        "0 gas 8\n",
        QByteArray("gas 8\x1b[2J\n"),
        QByteArray("gas \0 8\n", 8),
        "gas 8\rgas 9\n",
        QByteArray(2000, 'g') + " 8\n",
        "gas 4", // the writer goes away inside the line
    };
    const QString errors = QStringLiteral(">> ошибка: ");
    for (int i = 0; i < inputs.size(); ++i) {
        QVERIFY(WriteFifo(fifo, inputs[i]));
        QVERIFY2(sim.waitForLog(errors, i + 1), qPrintable(inputs[i] + '\n' + sim.log()));
    }
    QCOMPARE(StateLine(sim, fifo), before);
    QCOMPARE(int(sim.log().count(errors)), int(inputs.size()));
    QCOMPARE(sim.poll(), 5.0);
    // What is logged carries no control character to the terminal.
    for (QChar c : sim.log())
        QVERIFY2(c == '\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F), qPrintable(sim.log()));
}

// A writer pushes a megabyte without a line feed while the tool polls: every reply comes as
// fast as ever, the line is refused once, and the command after it is carried out.
void SimControl::aMegabyteLineLeavesRepliesOnTime()
{
    const QString fifo = dir_.filePath(QStringLiteral("huge"));
    SimRig sim({"--control", fifo});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY(PollTime(sim) >= 0);

    std::atomic<bool> done = false;
    bool written = false;
    std::thread writer([&] {
        const auto finished = qScopeGuard([&done] { done = true; });
        const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const QByteArray line = QByteArray(1 << 20, 'x') + "\ngas 7\n";
        qsizetype at = 0;
        while (at < line.size()) {
            // In pieces, over a while.
            const auto piece = std::min<qsizetype>(4096, line.size() - at);
            const ssize_t took = ::write(fd, line.constData() + at, std::size_t(piece));
            if (took <= 0)
                break;
            at += took;
            QThread::usleep(1000);
        }
        written = at == line.size();
        ::close(fd);
    });
    qint64 slowest = 0;
    int polls = 0;
    bool unanswered = false;
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000) {
        const qint64 took = PollTime(sim);
        unanswered = took < 0;
        if (unanswered)
            break;
        slowest = std::max(slowest, took);
        ++polls;
    }
    writer.join();
    QVERIFY(!unanswered);
    QVERIFY(written);
    QVERIFY2(sim.waitForLog(QStringLiteral(">> газ 7 % НКПР")), qPrintable(sim.log().right(2000)));
    QCOMPARE(int(sim.log().count(QStringLiteral("строка длиннее 1024 байт отброшена"))), 1);
    QCOMPARE(sim.poll(), 7.0);
    qInfo("%d polls while the megabyte came, the slowest answered in %lld ms", polls, slowest);
    QVERIFY2(polls >= 20, QByteArray::number(polls));
    QVERIFY2(slowest < 200, QByteArray::number(slowest));
}

// The person beside the simulator types on the terminal it was started from.
void SimControl::commandsTypedOnTheTerminalReachIt()
{
    olvenor::testing::PseudoTerminal terminal;
    QVERIFY(terminal.Valid());
    SimRig sim({});
    sim.process().setStandardInputFile(terminal.Path());
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    QVERIFY2(sim.waitForLog(QStringLiteral("команды с терминала")), qPrintable(sim.log()));
    QVERIFY(terminal.Write("gas 42.8\n"));
    QVERIFY2(sim.waitForLog(QStringLiteral(">> газ 42,8 % НКПР")), qPrintable(sim.log()));
    QCOMPARE(sim.poll(), 42.8);
    QVERIFY(terminal.Write("fault open on\n"));
    QVERIFY(sim.waitForLog(QStringLiteral(">> неисправность open включена")));
    sim.send(StatusRead(1));
    QCOMPARE(sim.read(7).toHex(' '), QByteArray("01 03 02 00 04 b9 87"));
}

QTEST_GUILESS_MAIN(SimControl)
#include "tst_sim_control.moc"
