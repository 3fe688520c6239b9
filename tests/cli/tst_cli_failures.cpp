// olvenor-cli when things go wrong: a silent, a bad-CRC and a refusing detector for every
// command, replies that cannot be read, values that cannot be sent, a port that cannot be opened
// or is lost. Each failure has its exit status and one line on stderr.

#include "cli_rig.h"

#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"
#include "testing/serial_server_process.h"
#include "testing/simulator_process.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

using olvenor::testing::Hex;
using olvenor::testing::PseudoTerminal;
using olvenor::testing::SerialServerProcess;
using olvenor::testing::SimulatorProcess;

// What the test's detector receives and answers, in order.
using Exchanges = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Short enough for the silent rows, long enough for a simulator's reply on a loaded machine
// (150 ms was seen to run out).
QStringList WithPort(const QString& port, QStringList arguments)
{
    // The messages expected below quote the 300 ms, so the figure and the rows' text change
    // together. Tests that need another time-out build their arguments themselves.
    return QStringList{"--port", port, "--timeout", "300"} + arguments;
}

QString FirstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

// The exit status sorts the failures: 1 when the detector did not do, or did not properly answer,
// what was asked; 2 when a value is refused before sending; 3 when the port cannot be opened or
// fails; 128 plus the number for a signal that cuts a command short. Some tests run the simulator;
// those that need chosen bytes or a chosen moment play the detector through PseudoTerminal.
class CliFailures : public QObject {
    Q_OBJECT

private slots:
    void detectorFailures_data();
    void detectorFailures();
    void repliesThatDoNotCount_data();
    void repliesThatDoNotCount();
    void valuesThatCannotBeSent_data();
    void valuesThatCannotBeSent();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void portHeldByAnotherProgram();
    void lineThatTakesNoRequest();
    void portLostWhilePolling_data();
    void portLostWhilePolling();
    void signalEndsACommandAtOnce_data();
    void signalEndsACommandAtOnce();
    void lateReplyIsNotTakenForTheNextPoll();
    void assignmentAnsweredByWhicheverDetector_data();
    void assignmentAnsweredByWhicheverDetector();
    void lateAcknowledgementIsNotLeftToTheNextRun_data();
    void lateAcknowledgementIsNotLeftToTheNextRun();
};

void CliFailures::detectorFailures_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("message"); // stderr's first line starts with it

    const QString silent = QStringLiteral("olvenor-cli: адрес 1: нет ответа на %1 за 300 мс");
    const QString badCrc = QStringLiteral("olvenor-cli: адрес 1: ответ на %1 с неверной CRC: ");
    // Worded as the window's log words it: the operation, "отказ датчика", the code's meaning.
    const QString refused = QStringLiteral("olvenor-cli: адрес 1: %1 - отказ датчика: %2");
    // Russian needs two wordings: the request follows "ответ на" in the accusative, the operation
    // stands alone before the refusal. For the three reads they coincide; for the writes they
    // differ, as in "установку порога 1" and "запись порога 1".
    struct Case {
        const char* name;
        QStringList arguments;
        QString request;
        QString operation;
    };
    // set-address is left out: it goes to address 0, so its messages name all detectors on the
    // line and a refusal shows as silence. Its rows stand below.
    const Case cases[] = {
        {"read", {"read"}, "запрос данных", "запрос данных"},
        {"thresholds", {"thresholds"}, "запрос порогов", "запрос порогов"},
        {"set-threshold 1", {"set-threshold", "1", "9"}, "установку порога 1", "запись порога 1"},
        {"set-threshold 2", {"set-threshold", "2", "15"}, "установку порога 2", "запись порога 2"},
        {"zero", {"zero", "0"}, "корректировку нуля", "корректировка нуля"},
        {"span",
         {"span", "42.8"},
         "корректировку чувствительности",
         "корректировка чувствительности"},
        {"checksum", {"checksum"}, "запрос контрольной суммы", "запрос контрольной суммы"},
    };
    // Seven commands with three failures give 21 rows, and ten more follow singly. The test runs a
    // row in three formats, so the table costs 93 runs, each with its own simulator.
    for (const Case& c : cases) {
        QTest::addRow("%s, silent", c.name)
            << QStringList{"--silent"} << c.arguments << silent.arg(c.request);
        QTest::addRow("%s, bad CRC", c.name)
            << QStringList{"--bad-crc", "1"} << c.arguments << badCrc.arg(c.request);
        QTest::addRow("%s, refused", c.name) << QStringList{"--refuse", "2"} << c.arguments
                                             << refused.arg(c.operation, "02 (нет регистра)");
    }
    // Here the bytes after the colon are pinned too: the reply as received, its CRC included. The
    // rows of the loop stop at the colon, since the bytes differ by command.
    QTest::newRow("read, bad CRC, the bytes shown")
        << QStringList{"--bad-crc", "1"} << QStringList{"read"}
        << "olvenor-cli: адрес 1: ответ на запрос данных с неверной CRC: "
           "01 03 04 06 00 00 00 05 BB";
    QTest::newRow("read, device failure") << QStringList{"--refuse", "4"} << QStringList{"read"}
                                          << refused.arg("запрос данных", "04 (отказ устройства)");
    // The code is printed in hexadecimal, 0x42 as 42, and one without a known meaning is still a
    // refusal, not an unreadable reply.
    QTest::newRow("read, a code Modbus does not define")
        << QStringList{"--refuse", "0x42"} << QStringList{"read"}
        << refused.arg("запрос данных", "42 (неизвестный код)");
    // No failure is forced on the simulator here. It reads 0, no gain turns 0 into 42.8, and it
    // answers with exception 04 by itself.
    QTest::newRow("span the detector cannot make")
        << QStringList{} << QStringList{"span", "42.8"}
        << refused.arg("корректировка чувствительности", "04 (отказ устройства)");

    // The assignment goes to address 0, which a refusing detector leaves unanswered.
    QTest::newRow("set-address, silent")
        << QStringList{"--silent"} << QStringList{"set-address", "5"}
        << "olvenor-cli: адрес 0 (все датчики на линии): нет ответа на присвоение адреса за 300 мс";
    QTest::newRow("set-address, refused")
        << QStringList{"--refuse", "2"} << QStringList{"set-address", "5"}
        << "olvenor-cli: адрес 0 (все датчики на линии): нет ответа на присвоение адреса за 300 мс";
    QTest::newRow("set-address, bad CRC")
        << QStringList{"--bad-crc", "1"} << QStringList{"set-address", "5"}
        << "olvenor-cli: адрес 0 (все датчики на линии): ответ на присвоение адреса с неверной "
           "CRC: ";

    // The frame is whole and not reported for its CRC; it fails one step later, when the value is
    // decoded, because F is no decimal digit.
    QTest::newRow("value with digits above 9")
        << QStringList{"--concentration-bytes", "00 FF FF FF"} << QStringList{"read"}
        << "olvenor-cli: адрес 1: значение в ответе на запрос данных не читается: ";
    // Four bytes arrive and the rest waits 1000 ms, past the 300 ms time-out. The nine expected
    // are address, function, byte count, four of data and two of CRC.
    QTest::newRow("reply torn off")
        << QStringList{"--split", "4", "--split-pause", "1000"} << QStringList{"read"}
        << "olvenor-cli: адрес 1: ответ на запрос данных оборван: 4 из 9 байт за 300 мс: "
           "01 03 04 06";
    // Two replies at once can mix in more than one way, so only the prefix is fixed; the exit
    // status and the single line on stderr are still checked.
    QTest::newRow("two detectors at one address garble the reply")
        << QStringList{"--bus", "1,1"} << QStringList{"checksum"} << "olvenor-cli: адрес 1: ";
}

void CliFailures::detectorFailures()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, message);

    // The empty string stands for text output. The expectations are the same for the three
    // formats: these failures write no record to stdout, so a script reading JSON or CSV gets
    // empty output and exit 1.
    for (const QString& format : {QStringLiteral("--json"), QStringLiteral("--csv"), QString()}) {
        // A detector of its own for each run: a torn reply keeps it busy sending the rest.
        SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim.Start(simArguments), qPrintable(sim.Failure()));
        QStringList arguments = WithPort(sim.Port(), cliArguments);
        if (!format.isEmpty())
            arguments.prepend(format);
        const CliResult result = RunCli(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.startsWith(message), qPrintable(result.err));
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    }
}

void CliFailures::repliesThatDoNotCount_data()
{
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<Exchanges>("exchanges");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("message");

    // The write asks for 9 (05 90 00 00) and is acknowledged, but the read-back gives 7 and 11 (05
    // 70 00 00 and 04 11 00 00). The record shows what the detector holds, and the difference
    // makes the exit 1.
    QTest::newRow("threshold acknowledged but not taken")
        << QStringList{"--json", "set-threshold", "1", "9"}
        << Exchanges{{Hex("01 10 00 20 00 03 06 00 03 05 90 00 00 A3 0B"),
                      Hex("01 10 00 20 00 03 81 C2")},
                     {Hex("01 03 00 02 00 04 E5 C9"),
                      Hex("01 03 08 05 70 00 00 04 11 00 00 75 1A")}}
        << "{\"address\":1,\"threshold1\":7,\"threshold2\":11}\n"
        << "olvenor-cli: адрес 1: порог 1 записан как 9, а читается 7\n";
    // A write's acknowledgement echoes the registers written; one for others confirms nothing,
    // and a threshold's is not read back on its word.
    QTest::newRow("zero acknowledged for other registers")
        << QStringList{"zero", "0"}
        << Exchanges{{Hex("01 10 00 20 00 03 06 00 01 06 00 00 00 DA A2"),
                      Hex("01 10 00 00 00 01 01 C9")}}
        << QString()
        << "olvenor-cli: адрес 1: на корректировку нуля пришёл ответ на другой запрос: "
           "01 10 00 00 00 01 01 C9\n";
    // The registers start at 0x21 instead of 0x20, and the rest is right. One exchange is listed,
    // so a read-back after it would go unanswered and change the message.
    QTest::newRow("threshold acknowledged from another register")
        << QStringList{"set-threshold", "1", "7"}
        << Exchanges{{Hex("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD"),
                      Hex("01 10 00 21 00 03 D0 02")}}
        << QString()
        << "olvenor-cli: адрес 1: на установку порога 1 пришёл ответ на другой запрос: "
           "01 10 00 21 00 03 D0 02\n";
    QTest::newRow("address acknowledged for fewer registers")
        << QStringList{"set-address", "5"}
        << Exchanges{{Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"),
                      Hex("00 10 00 20 00 02 41 D3")}}
        << QString()
        << "olvenor-cli: адрес 0 (все датчики на линии): на присвоение адреса пришёл ответ на "
           "другой запрос: 00 10 00 20 00 02 41 D3\n";
    // Intact, but another detector's: not this request's refusal.
    QTest::newRow("exception from another address")
        << QStringList{"read"} << Exchanges{{Hex("01 03 00 00 00 02 C4 0B"), Hex("02 83 04 B0 F3")}}
        << QString()
        << "olvenor-cli: адрес 1: на запрос данных пришёл ответ на другой запрос: 02 83 04 B0 F3\n";
    // A well-formed reading of 0 from address 2. Without a check of the address it would be
    // printed as detector 1's.
    QTest::newRow("reply from another address")
        << QStringList{"read"}
        << Exchanges{{Hex("01 03 00 00 00 02 C4 0B"), Hex("02 03 04 06 00 00 00 C9 BB")}}
        << QString()
        << "olvenor-cli: адрес 1: на запрос данных пришёл ответ на другой запрос: "
           "02 03 04 06 00 00 00 C9 BB\n";
}

// The test plays the detector on a pseudo-terminal of its own, for replies no simulator gives.
void CliFailures::repliesThatDoNotCount()
{
    QFETCH(QStringList, cliArguments);
    QFETCH(Exchanges, exchanges);
    QFETCH(QString, printed);
    QFETCH(QString, message);

    PseudoTerminal line;
    QVERIFY(line.Valid());
    QProcess cli;
    StartCli(cli, QStringList{"--port", line.Path()} + cliArguments);
    // The exchange runs in lock step: a reply goes out after the request it answers has arrived
    // whole, for which 5 s are allowed. Comparing as spaced hex makes a mismatch readable in the
    // test's output.
    for (const auto& [request, reply] : exchanges) {
        QCOMPARE(line.Read(request.size(), 5000).toHex(' '), request.toHex(' '));
        QVERIFY(line.Write(reply));
    }
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    // stdout is compared although the exit is 1, because the threshold row both prints a record
    // and fails.
    QCOMPARE(result.out, printed);
    QCOMPARE(result.err, message);
}

void CliFailures::assignmentAnsweredByWhicheverDetector_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("from address 0") << Hex("00 10 00 20 00 03 80 13") << 0 << QString();
    // Address 7 is neither the 0 the request went to nor the 5 being assigned, and the reply still
    // counts as success.
    QTest::newRow("from the detector's own address")
        << Hex("07 10 00 20 00 03 81 A4") << 0 << QString();
    // Function 90 is 10 with Modbus's exception bit set. A request to one detector rejects an
    // exception from another address, as repliesThatDoNotCount shows; the assignment has to take
    // it as its refusal.
    QTest::newRow("refused from the detector's own address")
        << Hex("07 90 04 AD C2") << 1
        << "olvenor-cli: адрес 0 (все датчики на линии): присвоение адреса - отказ датчика: 04 "
           "(отказ устройства)\n";
}

// Sent to address 0, the assignment is every detector's: whichever answers, answers for it.
void CliFailures::assignmentAnsweredByWhicheverDetector()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    PseudoTerminal line;
    QVERIFY(line.Valid());
    QProcess cli;
    StartCli(cli, QStringList{"--port", line.Path(), "set-address", "5"});
    const QByteArray request = Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6");
    QCOMPARE(line.Read(request.size(), 5000).toHex(' '), request.toHex(' '));
    QVERIFY(line.Write(reply));
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, exitCode == 0 ? QStringLiteral("датчику присвоен адрес 5\n") : QString());
    QCOMPARE(result.err, message);
}

void CliFailures::valuesThatCannotBeSent_data()
{
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("numericLocale");
    QTest::addColumn<QString>("message");

    const QString ru = QStringLiteral("ru_RU.UTF-8");
    const QString c = QStringLiteral("C.UTF-8");
    // Values are refused at two stages. The rows with an English message fail while the argument
    // is read as a number; those with a Russian one are numbers that the detector's format cannot
    // carry.
    QTest::newRow("not a number") << QStringList{"set-threshold", "1", "abc"} << ru
                                  << "'abc' is not a valid floating point value";
    QTest::newRow("trailing junk") << QStringList{"set-threshold", "1", "9.5x"} << ru
                                   << "'9.5x' is not a valid floating point value";
    QTest::newRow("two numbers") << QStringList{"zero", "7 1"} << c
                                 << "'7 1' is not a valid floating point value";
    QTest::newRow("grouping") << QStringList{"set-threshold", "2", "1.234,5"} << ru
                              << "'1.234,5' is not a valid floating point value";
    QTest::newRow("two separators") << QStringList{"set-threshold", "2", "1,2,3"} << ru
                                    << "'1,2,3' is not a valid floating point value";
    QTest::newRow("comma in a C locale")
        << QStringList{"span", "42,8"} << c << "'42,8' is not a valid floating point value";
    // A Russian locale alone does not make the comma acceptable: with JSON or CSV output the input
    // takes the point too.
    QTest::newRow("comma with JSON output") << QStringList{"--json", "span", "42,8"} << ru
                                            << "'42,8' is not a valid floating point value";
    QTest::newRow("comma with CSV output")
        << QStringList{"--csv", "zero", "0,5"} << ru << "'0,5' is not a valid floating point value";
    QTest::newRow("overflow") << QStringList{"span", "1e999"} << c << "Floating point overflow";
    QTest::newRow("a million, C numbers")
        << QStringList{"zero", "1000000"} << c
        << "Значение 1000000 нельзя передать прибору: допустимы значения от -999999.99999999 "
           "до 999999.99999999";
    QTest::newRow("a million, Russian numbers")
        << QStringList{"set-threshold", "1", "-1e6"} << ru
        << "Значение -1000000 нельзя передать прибору: допустимы значения от -999999,99999999 "
           "до 999999,99999999";
    // Nine nines after the point, one more than the limit has. Rounded to eight places this is
    // 1000000, with a seventh digit before the point, so a check made before rounding would let it
    // through. JSON output keeps the point in the message despite the Russian locale.
    QTest::newRow("rounds up to a million")
        << QStringList{"--json", "set-threshold", "2", "999999.999999999"} << ru
        << "Значение 999999.999999999 нельзя передать прибору: допустимы значения от "
           "-999999.99999999 до 999999.99999999";
}

// Refused as the window refuses it, before the port is opened: nothing reaches the line.
void CliFailures::valuesThatCannotBeSent()
{
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, numericLocale);
    QFETCH(QString, message);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({}), qPrintable(sim.Failure()));
    const CliResult result = RunCli(WithPort(sim.Port(), cliArguments), numericLocale);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(FirstLine(result.err), QStringLiteral("olvenor-cli: ") + message);
    // The same program sends at once when the value is good: give a stray frame as long.
    const CliResult good = RunCli(WithPort(sim.Port(), {"checksum"}));
    QCOMPARE(good.exitCode, 0);
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- ")));
    // A frame sent by the refused run would stand ahead of the checksum request in the log, so
    // finding the checksum frame alone shows that the first run sent nothing.
    QCOMPARE(sim.Received(), QStringList{"01 03 00 35 00 02 D4 05"});
}

void CliFailures::portCannotBeOpened_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    // The code in brackets is the Linux errno, whatever the message calls it: 2 is ENOENT here,
    // and 25 below is ENOTTY.
    QTest::newRow("missing device")
        << "/nonexistent/ttyUSB9"
        << "olvenor-cli: порт /nonexistent/ttyUSB9: Unable to open com port (win error code: 2)";
    QTest::newRow("name under /dev") << "ttyOLVENOR"
                                     << "olvenor-cli: порт /dev/ttyOLVENOR: Unable to open com "
                                        "port (win error code: 2)";
    // /dev/null can be opened but has no terminal settings, so this failure comes after the open
    // itself.
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "olvenor-cli: порт /dev/null: Unable to open com port "
                                       "(win error code: 25)";

    // A port of this machine that was listened on a moment ago: nothing listens there now.
    QTcpServer listener;
    // Listening without a port number lets the system pick a free one. After close() a connection
    // to it is refused at once, so the row needs no time-out.
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString server = QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort());
    listener.close();
    QTest::newRow("serial server refuses")
        << server
        << "olvenor-cli: Не удалось подключиться к порту COM1 (" + server +
               "): в соединении отказано";
}

void CliFailures::portCannotBeOpened()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    // poll has to give up at a port that does not open just as read does, with no record of the
    // failure on stdout.
    for (const QString& command : {QStringLiteral("read"), QStringLiteral("poll")}) {
        const CliResult result = RunCli({"--port", port, command});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, message + QLatin1Char('\n'));
    }
}

void CliFailures::portHeldByAnotherProgram()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({}), qPrintable(sim.Failure()));
    QProcess holder;
    holder.start(QStringLiteral(OLVENOR_PORT_HOLDER_PATH), {sim.Port()});
    // The holder prints "held" when it has the port; starting the CLI sooner could let it open the
    // port first.
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    const CliResult result = RunCli({"--port", sim.Port(), "read"});
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QString());
    // 16 is EBUSY on Linux: the device exists and is a terminal, but another process has it for
    // itself.
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: порт %1: Unable to open com port (win error "
                                        "code: 16)\n")
                             .arg(sim.Port()));
    QCOMPARE(sim.Received(), QStringList());

    // The holder stays alive and its answer is awaited, so the next run succeeds because the port
    // was released and not because the process ended.
    holder.write("close\n");
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(RunCli({"--port", sim.Port(), "read"}).exitCode, 0);
    holder.kill();
    holder.waitForFinished();
}

// A peer that never reads, its queue full: the request fails after its write allowance as a port
// failure, in one line, and never reaches the line afterwards.
void CliFailures::lineThatTakesNoRequest()
{
    PseudoTerminal line{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(line.Valid());
    // Something must have gone into the queue, or the request would find room and the run would
    // end as a missing reply instead.
    QVERIFY(line.FillMasterInput() > 0);
    const CliResult result = RunCli({"--port", line.Path(), "read"});
    QVERIFY(result.finished);
    // Exit 3 and not 1: the request was not sent, so nothing can be said of the detector. The 110
    // in the message is ETIMEDOUT on Linux.
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(QStringLiteral("olvenor-cli: ")) &&
                 result.err.endsWith(QStringLiteral(
                     "WriteFile function failed (win error code: 110): Линия не приняла запрос "
                     "вовремя: возможно, передачу задерживает управление потоком (RTS/CTS или "
                     "XON/XOFF).\n")) &&
                 result.err.count(QLatin1Char('\n')) == 1,
             qPrintable(result.err));
    // Draining the queue gives a request left behind the chance to come through. The bytes sought
    // are the data poll without its CRC; QByteArrayLiteral keeps their length, whereas a plain C
    // string would end at the first zero, after two bytes.
    QVERIFY(!line.Read(1 << 20, 300).contains(QByteArrayLiteral("\x01\x03\x00\x00\x00\x02")));
}

void CliFailures::portLostWhilePolling_data()
{
    // start and why pin the two ends of the message and leave its middle open. Code 5 is EIO,
    // which Linux gives a reader of a pseudo-terminal once the other side is gone.
    QTest::addColumn<bool>("throughServer");
    QTest::addColumn<QString>("start"); // of the message
    QTest::addColumn<QString>("why");   // the end of the message
    // A device's loss leads with the system's message, then says what to do.
    QTest::newRow("pseudo-terminal gone")
        << false << "olvenor-cli: ReadFile function failed (win error code: 5): Связь с портом"
        << "Проверьте адаптер и кабель, затем откройте порт снова.\n";
    QTest::newRow("serial server gone")
        << true << "olvenor-cli: Связь с портом" << QStringLiteral("сервер закрыл соединение\n");
}

// The detector's line goes away while polling: one record and one message say so, exit 3.
void CliFailures::portLostWhilePolling()
{
    QFETCH(bool, throughServer);
    QFETCH(QString, start);
    QFETCH(QString, why);
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({}), qPrintable(sim.Failure()));
    SerialServerProcess server;
    if (throughServer)
        QVERIFY2(server.Start(sim.Port()), qPrintable(server.Failure()));
    QProcess cli;
    StartCli(cli, {"--port", throughServer ? server.Address() : sim.Port(), "--json", "poll",
                   "--interval", "0.2"});
    // A first whole record proves that polling is under way, so what follows is a loss and not a
    // failure to open. Nothing is taken from the buffer here, which leaves the record for
    // ResultOf.
    QVERIFY(cli.waitForReadyRead(5000));
    QVERIFY(cli.canReadLine());
    // Stopping ser2net leaves the simulator running, so that row sees a closed connection. SIGKILL
    // makes the simulator's end of the pseudo-terminal close without any goodbye to the CLI.
    if (throughServer)
        server.Stop();
    else
        QVERIFY(sim.Stop(SIGKILL));
    const bool finished = cli.waitForFinished(5000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    // How many readings come before the loss depends on timing, so the last record is the one
    // checked. poll reports the loss there as well as on stderr.
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.constLast().contains(QStringLiteral("\"error\":\"port_failed\"")),
             qPrintable(result.out));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(result.err.startsWith(start), qPrintable(result.err));
    QVERIFY2(result.err.endsWith(why), qPrintable(result.err));
}

void CliFailures::signalEndsACommandAtOnce_data()
{
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("message");

    QTest::newRow("read, SIGINT") << QStringList{"read"} << int(SIGINT)
                                  << "olvenor-cli: прервано сигналом SIGINT\n";
    QTest::newRow("write, SIGTERM: whether it was done is unknown")
        << QStringList{"set-threshold", "1", "9"} << int(SIGTERM)
        << "olvenor-cli: прервано сигналом SIGTERM: ответа на установку порога 1 не дождались, "
           "выполнен ли запрос — неизвестно\n";
}

// Not waiting for the long time-out: the command ends at the signal, with 128 + its number.
void CliFailures::signalEndsACommandAtOnce()
{
    QFETCH(QStringList, cliArguments);
    QFETCH(int, signal);
    QFETCH(QString, message);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--silent"}), qPrintable(sim.Failure()));
    QProcess cli;
    // The time-out is 60 s against the 10 s allowed below, so finishing in time means that the
    // signal ended the wait. WithPort would have set 300 ms.
    StartCli(cli, QStringList{"--port", sim.Port(), "--timeout", "60000"} + cliArguments);
    // The signal goes out once the request has reached the detector, when the CLI is waiting for a
    // reply. Sooner, it could catch the program before the port is open.
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- ")));
    ::kill(static_cast<pid_t>(cli.processId()), signal);
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    // 130 for SIGINT (2) and 143 for SIGTERM (15), the values a shell reports for such an end.
    QCOMPARE(result.exitCode, 128 + signal);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err, message);
    // The port was closed on the way out.
    const CliResult next = RunCli({"--port", sim.Port(), "--timeout", "100", "checksum"});
    // The detector is still silent, so a missing answer is the expected end; a port still held
    // would give exit 3.
    QCOMPARE(next.exitCode, 1);
    QVERIFY2(next.err.contains(QStringLiteral("нет ответа")), qPrintable(next.err));
}

// A reading answers no request of its own: one that comes after its time-out is dropped, and the
// next request goes out only when as long again has passed.
void CliFailures::lateReplyIsNotTakenForTheNextPoll()
{
    const QByteArray dataRequest = Hex("01 03 00 00 00 02 C4 0B");
    PseudoTerminal line;
    QVERIFY(line.Valid());
    QProcess cli;
    // An interval of 0 adds no pause of its own, so the gap before the second request comes from
    // the wait after the time-out.
    StartCli(cli, {"--port", line.Path(), "--timeout", "300", "--json", "poll", "--count", "2",
                   "--interval", "0"});
    QCOMPARE(line.Read(dataRequest.size(), 5000).toHex(' '), dataRequest.toHex(' '));
    // Counted from the first request, the time-out falls at 300 ms and the next request is not due
    // before 600. Watching for 450 ms finds nothing and puts the late reply between the two, where
    // it has to be dropped.
    QVERIFY(line.Read(1, 450).isEmpty());
    QVERIFY(line.Write(Hex("01 03 04 05 70 00 00 FB 24"))); // 7, late
    QCOMPARE(line.Read(dataRequest.size(), 5000).toHex(' '), dataRequest.toHex(' '));
    QVERIFY(line.Write(Hex("01 03 04 05 84 00 00 BA D6"))); // 8.4
    // The first poll got no reading and asked for no status, so this is the first status request.
    // Left unanswered, it would spoil the second poll too.
    QCOMPARE(line.Read(8, 5000).toHex(' '), Hex("01 03 00 23 00 01 75 C0").toHex(' '));
    QVERIFY(line.Write(Hex("01 03 02 00 00 B8 44")));

    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    // One failed poll of the two is enough for exit 1, though the last one succeeded.
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("\"error\":\"no_reply\"")), qPrintable(result.out));
    QVERIFY2(lines[1].contains(QStringLiteral("\"concentration\":8.4,")), qPrintable(result.out));
}

void CliFailures::lateAcknowledgementIsNotLeftToTheNextRun_data()
{
    QTest::addColumn<bool>("interrupted");

    QTest::newRow("waited out") << false;
    QTest::newRow("a signal ends the wait at once") << true;
}

// A write acknowledgement says nothing of which setting it acknowledges: a run whose write was
// not answered in time keeps the port until as long again has passed, so that a late one is not
// read by the next run as the acknowledgement of its own write.
void CliFailures::lateAcknowledgementIsNotLeftToTheNextRun()
{
    QFETCH(bool, interrupted);

    PseudoTerminal line;
    QVERIFY(line.Valid());
    QProcess first;
    StartCli(first,
             {"--port", line.Path(), "--timeout", interrupted ? "3000" : "300", "zero", "0"});
    const QByteArray zero = Hex("01 10 00 20 00 03 06 00 01 06 00 00 00 DA A2");
    QCOMPARE(line.Read(zero.size(), 5000).toHex(' '), zero.toHex(' '));
    if (interrupted) {
        // waitForReadyRead watches the current channel, stdout by default, where a failed write
        // prints nothing.
        first.setReadChannel(QProcess::StandardError);
        QVERIFY(first.waitForReadyRead(10000)); // the failure is told at the time-out
        ::kill(static_cast<pid_t>(first.processId()), SIGINT);
        // With the 3000 ms time-out the port would be held for 3 s more, so ending within 1.5 s
        // shows that the signal cut the hold short. The exit is 1 and not 130, as the command's
        // own failure had already been told.
        const bool finished = first.waitForFinished(1500);
        const CliResult result = ResultOf(first, finished);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        return;
    }
    // 350 ms with nothing sent, then 100 ms still running: about 450 ms in, past the 300 ms
    // time-out and inside the hold that lasts until 600.
    QVERIFY(line.Read(1, 350).isEmpty());
    QVERIFY(!first.waitForFinished(100)); // past its time-out, the port still held
    // It arrives within the hold, so the first run is still there to take it off the line. The
    // result below stays that of the time-out: a late acknowledgement does not turn into success.
    QVERIFY(line.Write(Hex("01 10 00 20 00 03 81 C2")));
    const bool finished = first.waitForFinished(5000);
    const CliResult result = ResultOf(first, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: адрес 1: нет ответа на корректировку нуля "
                                        "за 300 мс\n"));

    QProcess second;
    StartCli(second, {"--port", line.Path(), "span", "42.8"});
    const QByteArray span = Hex("01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE");
    QCOMPARE(line.Read(span.size(), 5000).toHex(' '), span.toHex(' '));
    // An acknowledgement of this span would be byte for byte that of the zero correction, so a
    // leftover one would have ended this run with exit 0. Answering with a refusal shows which
    // reply was read.
    QVERIFY(line.Write(Hex("01 90 04 4D C3")));
    const bool secondFinished = second.waitForFinished(5000);
    const CliResult refused = ResultOf(second, secondFinished);
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("отказ датчика")), qPrintable(refused.err));
}

QTEST_GUILESS_MAIN(CliFailures)
#include "tst_cli_failures.moc"
