// olvenor-cli listen on a line that another master drives: a master polls detectors of
// olvenor-sim while the listener hears the line on the simulator's tap (a receiver wired in
// parallel). What it lists must be what crossed the line, once each and in order, with the
// readings the master got, and nothing may come back from it.

#include "cli_rig.h"

#include "testing/byte_array.h"
#include "testing/descriptor_modes.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>

using olvenor::testing::Hex;
using olvenor::testing::PseudoTerminal;
using olvenor::testing::SimulatorProcess;

namespace {

const QString kListening = QStringLiteral("порт открыт только на приём");

QList<QJsonObject> JsonLines(const QString& text)
{
    QList<QJsonObject> objects;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

QList<QJsonObject> OfKind(const QList<QJsonObject>& records, const QString& kind)
{
    QList<QJsonObject> found;
    for (const QJsonObject& record : records)
        if (record.value(QStringLiteral("kind")).toString() == kind)
            found << record;
    return found;
}

// The listener, started on a port and waited for until it listens.
class Listener {
public:
    explicit Listener(const QStringList& arguments)
    {
        StartCli(process_, arguments);
        started_ = process_.waitForStarted(5000) && WaitForStderr(kListening);
    }
    ~Listener()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Started() const { return started_; }
    QProcess& Process() { return process_; }

    bool WaitForStderr(const QString& needle, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!err_.contains(needle)) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
            err_ += QString::fromUtf8(process_.readAllStandardError());
        }
        return true;
    }

    // Ends it with the signal and what it printed.
    CliResult Stop(int signal = SIGINT)
    {
        ::kill(pid_t(process_.processId()), signal);
        const bool finished = process_.waitForFinished(10000);
        CliResult result = ResultOf(process_, finished);
        result.err.prepend(err_);
        return result;
    }

    // The access mode of every descriptor it holds on the device.
    QList<int> AccessModes(const QString& device) const
    {
        return olvenor::testing::DescriptorAccessModes(process_.processId(), device);
    }

private:
    QProcess process_;
    QString err_;
    bool started_ = false;
};

// mbpoll's reading of the data registers, per polled address in turn: "0100 0084", or "" when
// the address did not answer.
QList<std::pair<int, QString>> MbpollReadings(const QString& out)
{
    QList<std::pair<int, QString>> readings;
    const QRegularExpression slave(QStringLiteral("^-- Polling slave (\\d+)"));
    const QRegularExpression value(QStringLiteral("^\\[\\d+\\]:\\s+0x([0-9A-Fa-f]{4})"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = slave.match(line); m.hasMatch())
            readings.append({m.captured(1).toInt(), QString()});
        else if (const QRegularExpressionMatch v = value.match(line);
                 v.hasMatch() && !readings.isEmpty())
            readings.back().second += v.captured(1).toUpper();
    }
    return readings;
}

// A command to the simulator through its control channel, once it has taken it.
bool Command(SimulatorProcess& sim, const QString& control, const QString& line)
{
    const QString logged = QStringLiteral(" << ") + line;
    const qsizetype before = sim.Log().count(logged);
    QFile fifo(control);
    if (!fifo.open(QIODevice::WriteOnly) || fifo.write(line.toUtf8() + '\n') < 0)
        return false;
    fifo.close();
    return sim.WaitForLog(logged, int(before) + 1);
}

} // namespace

class CliListen : public QObject {
    Q_OBJECT

private slots:
    void hearsAMasterPollingThreeDetectors_data();
    void hearsAMasterPollingThreeDetectors();
    void readingsAsOurOwnMasterGotThem();
    void requestAndReplyInOneRead();
    void endsCleanly_data();
    void endsCleanly();
    void aLostPortEndsTheRun();
    void refusals_data();
    void refusals();
};

void CliListen::hearsAMasterPollingThreeDetectors_data()
{
    QTest::addColumn<bool>("paced");
    // Paced, the replies take the line's time and the silences are there to see; unpaced, a
    // reply follows its request at once and they often come in one read.
    QTest::newRow("replies at the line's pace") << true;
    QTest::newRow("replies at once") << false;
}

// mbpoll asks each of three detectors in three rounds, detector 17 made silent for the second;
// the listener on the simulator's tap lists each exchange once, in order, with the registers
// mbpoll read, tells when 17 stops and starts again answering, and sends nothing into the tap.
void CliListen::hearsAMasterPollingThreeDetectors()
{
    QFETCH(bool, paced);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tap = dir.filePath(QStringLiteral("tap"));
    const QString control = dir.filePath(QStringLiteral("control"));
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QStringList simArguments{"--bus",           "3,17,64", "--concentration", "3=8.4",
                             "--concentration", "17=12.5", "--concentration", "64=0.7",
                             "--tap",           tap,       "--control",       control};
    if (paced)
        simArguments << "--pace";
    QVERIFY2(sim.Start(simArguments), qPrintable(sim.Failure()));
    Listener listener({"--port", tap, "--json", "--timeout", "150", "listen"});
    QVERIFY(listener.Started());
    QCOMPARE(listener.AccessModes(tap).isEmpty(), false);
    for (const int mode : listener.AccessModes(tap))
        QCOMPARE(mode, O_RDONLY);

    QList<std::pair<int, QString>> polled;
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            QVERIFY(
                Command(sim, control, round == 1 ? "17 fault silent on" : "17 fault silent off"));
        QProcess mbpoll;
        mbpoll.start(QStringLiteral("mbpoll"),
                     {"-m", "rtu", "-b", "9600", "-P", "none", "-a", "3,17,64", "-0", "-r", "0",
                      "-c", "2", "-t", "4:hex", "-o", "0.3", "-1", sim.Port()});
        QVERIFY2(mbpoll.waitForFinished(20000), "mbpoll did not end");
        polled += MbpollReadings(QString::fromUtf8(mbpoll.readAllStandardOutput()));
    }
    QCOMPARE(polled.size(), 9);
    QVERIFY(polled.at(4).second.isEmpty()); // 17, silent
    QVERIFY(sim.WaitForLog(QStringLiteral(" -> "), 8));
    QTest::qWait(400); // the last exchange's end: its reply's time

    const CliResult result = listener.Stop();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> records = JsonLines(result.out);
    const QList<QJsonObject> exchanges = OfKind(records, QStringLiteral("exchange"));
    QCOMPARE(exchanges.size(), polled.size());
    for (qsizetype i = 0; i < exchanges.size(); ++i) {
        const QJsonObject& exchange = exchanges.at(i);
        const auto& [address, registers] = polled.at(i);
        QCOMPARE(exchange.value(QStringLiteral("address")).toInt(), address);
        QCOMPARE(exchange.value(QStringLiteral("command")).toString(),
                 QStringLiteral("запрос данных"));
        if (registers.isEmpty()) {
            QCOMPARE(exchange.value(QStringLiteral("outcome")).toString(),
                     QStringLiteral("no_reply"));
            continue;
        }
        QCOMPARE(exchange.value(QStringLiteral("outcome")).toString(), QStringLiteral("answered"));
        // The reply's registers, after the address, the function and the byte count.
        QCOMPARE(exchange.value(QStringLiteral("reply_bytes")).toString().mid(6, 8), registers);
    }
    QCOMPARE(exchanges.at(0).value(QStringLiteral("concentration")).toDouble(), 8.4);
    QCOMPARE(exchanges.at(1).value(QStringLiteral("concentration")).toDouble(), 12.5);
    QCOMPARE(exchanges.at(2).value(QStringLiteral("concentration")).toDouble(), 0.7);

    // 17 told silent once, right after the exchange it missed, and answering once it answers.
    QStringList told;
    for (const QJsonObject& record : records)
        told << record.value(QStringLiteral("kind")).toString() + QLatin1Char(' ') +
                    QString::number(record.value(QStringLiteral("address")).toInt());
    QCOMPARE(told, QStringList({"exchange 3", "exchange 17", "exchange 64", "exchange 3",
                                "exchange 17", "detector_silent 17", "exchange 64", "exchange 3",
                                "exchange 17", "detector_answers 17", "exchange 64"}));
    QVERIFY2(result.err.contains(QStringLiteral("прослушано обменов: 9, без ответа: 1")),
             qPrintable(result.err));

    // The tap's other side got nothing from the listener; what it gets it does count.
    const QString received = QStringLiteral("от слушателя получено байт");
    QVERIFY2(!sim.Log().contains(received), qPrintable(sim.Log()));
    const int probe = ::open(QFile::encodeName(tap).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(probe >= 0);
    QCOMPARE(::write(probe, "\x01\x02\x03", 3), ssize_t(3));
    ::close(probe);
    QVERIFY(sim.WaitForLog(received + QStringLiteral(": 3,")));
}

// Our own poller as the master: the concentration and the status the listener read are those the
// poller printed, poll by poll.
void CliListen::readingsAsOurOwnMasterGotThem()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tap = dir.filePath(QStringLiteral("tap"));
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--bus", "3,17,64", "--concentration", "17=9.25", "--drift", "17=2",
                        "--seed", "5", "--pace", "--tap", tap}),
             qPrintable(sim.Failure()));
    Listener listener({"--port", tap, "--json", "listen"});
    QVERIFY(listener.Started());

    const CliResult master = RunCli({"--port", sim.Port(), "--address", "17", "--json", "poll",
                                     "--count", "4", "--interval", "0.3"});
    QVERIFY2(master.exitCode == 0, qPrintable(master.err));
    const QList<QJsonObject> polls = JsonLines(master.out);
    QCOMPARE(polls.size(), 4);
    QTest::qWait(200);

    const CliResult result = listener.Stop(SIGTERM);
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> exchanges = OfKind(JsonLines(result.out), QStringLiteral("exchange"));
    // Each poll asks the data, then the status.
    QCOMPARE(exchanges.size(), 2 * polls.size());
    for (qsizetype i = 0; i < polls.size(); ++i) {
        const QJsonObject& data = exchanges.at(2 * i);
        const QJsonObject& status = exchanges.at(2 * i + 1);
        QCOMPARE(data.value(QStringLiteral("command")).toString(), QStringLiteral("запрос данных"));
        QCOMPARE(data.value(QStringLiteral("concentration")),
                 polls.at(i).value(QStringLiteral("concentration")));
        QCOMPARE(status.value(QStringLiteral("command")).toString(),
                 QStringLiteral("запрос статуса"));
        QCOMPARE(status.value(QStringLiteral("status")),
                 polls.at(i).value(QStringLiteral("status")));
        QCOMPARE(status.value(QStringLiteral("status_byte")),
                 polls.at(i).value(QStringLiteral("status_byte")));
    }
    QVERIFY(!sim.Log().contains(QStringLiteral("от слушателя получено байт")));
}

// A USB adapter hands a request and its reply over in one read when the line's silence between
// them is shorter than its latency: they are cut by the request's reply length and the CRC.
void CliListen::requestAndReplyInOneRead()
{
    PseudoTerminal::Options held;
    held.holdSlave = true;
    PseudoTerminal tap(held);
    QVERIFY(tap.Valid());
    Listener listener({"--port", tap.Path(), "--timeout", "300", "listen"});
    QVERIFY(listener.Started());

    // Data of address 3 (8,4) and its status, each with its reply in one write; then address 17
    // asked and not answered before the next request.
    QVERIFY(tap.Write(Hex("03 03 00 00 00 02 C5 E9 03 03 04 01 00 00 84 D8 6C")));
    QTest::qWait(30);
    QVERIFY(tap.Write(Hex("03 03 00 23 00 01 74 22 03 03 02 00 01 00 44 "
                          "11 03 00 00 00 02 C6 9B")));
    QTest::qWait(30);
    // The reply's rest in the adapter's next read, well within the pieces' allowance (50 ms).
    QVERIFY(tap.Write(Hex("03 03 00 00 00 02 C5 E9 03 03 04 01")));
    QTest::qWait(10);
    QVERIFY(tap.Write(Hex("00 00 84 D8 6C")));
    QTest::qWait(400);

    const CliResult result = listener.Stop();
    QCOMPARE(result.exitCode, 0);
    QStringList told;
    for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        told << line.mid(25); // after the time
    QCOMPARE(told, QStringList({
                       "мастер → адрес 3: запрос данных — ответ: 8.4 %НКПР (0 мс)",
                       "мастер → адрес 3: запрос статуса — статус: Превышен ПОРОГ 1 (0 мс)",
                       "мастер → адрес 17: запрос данных — нет ответа",
                       "адрес 17: датчик не отвечает мастеру",
                       "мастер → адрес 3: запрос данных — ответ: 8.4 %НКПР (0 мс)",
                   }));
    QCOMPARE(tap.Read(1, 100).size(), 0); // nothing came back
}

void CliListen::endsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringList{};
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList{};
    QTest::newRow("--duration") << 0 << QStringList{"--duration", "0.6"};
}

// Ended by a signal or its duration, it tells the exchange still awaiting its reply, closes the
// port (which another program may then take) and exits with 0.
void CliListen::endsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QStringList, extra);
    PseudoTerminal::Options held;
    held.holdSlave = true;
    PseudoTerminal tap(held);
    QVERIFY(tap.Valid());
    Listener listener(QStringList{"--port", tap.Path(), "--csv", "listen"} + extra);
    QVERIFY(listener.Started());
    QVERIFY(tap.Write(Hex("03 03 00 00 00 02 C5 E9")));
    QTest::qWait(200);

    CliResult result;
    if (signal != 0) {
        result = listener.Stop(signal);
    } else {
        const bool finished = listener.Process().waitForFinished(10000);
        result = ResultOf(listener.Process(), finished);
    }
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("time,kind,address,command,outcome,")));
    QVERIFY2(lines.at(1).contains(QStringLiteral(",exchange,3,запрос данных,unfinished,")),
             qPrintable(lines.at(1)));
    QVERIFY2(result.err.contains(QStringLiteral("прослушано обменов: 1, без ответа: 0")),
             qPrintable(result.err));
    const int again = olvenor::testing::OpenRawTerminal(tap.Path());
    QVERIFY(again >= 0);
    ::close(again);
}

// The adapter pulled out: what was heard is told, and the run ends with the port's status.
void CliListen::aLostPortEndsTheRun()
{
    PseudoTerminal tap;
    QVERIFY(tap.Valid());
    Listener listener({"--port", tap.Path(), "listen"});
    QVERIFY(listener.Started());
    QVERIFY(tap.Write(Hex("03 03 00 00 00 02 C5 E9")));
    QTest::qWait(100);
    tap.CloseMaster();
    const bool finished = listener.Process().waitForFinished(10000);
    const CliResult result = ResultOf(listener.Process(), finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.out.contains(QStringLiteral("мастер → адрес 3: запрос данных — "
                                                "прослушивание закончилось до ответа")),
             qPrintable(result.out));
    QVERIFY2(result.err.contains(QStringLiteral("потеряна")), qPrintable(result.err));
}

void CliListen::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device")
        << QStringList{"--port", "/dev/olvenor-no-such-port", "listen"} << 3
        << "olvenor-cli: порт /dev/olvenor-no-such-port: Unable to open com port (win error "
           "code: 2)\n";
    QTest::newRow("a serial server")
        << QStringList{"--port", "tcp://127.0.0.1:1", "listen"} << 2
        << "olvenor-cli: listen: прослушивание через сервер последовательных портов (tcp://) не "
           "поддерживается, нужен адаптер на линии\nСправка: olvenor-cli --help\n";
    QTest::newRow("an address") << QStringList{"--address", "3", "listen"} << 2
                                << "olvenor-cli: listen слушает всю линию: --address с ней не "
                                   "указывается\nСправка: olvenor-cli --help\n";
}

void CliListen::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const CliResult result = RunCli(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err, message);
    QCOMPARE(result.out, QString());
}

QTEST_GUILESS_MAIN(CliListen)
#include "tst_cli_listen.moc"
