// olvenor-cli scan against olvenor-sim with several detectors on one line: a line per detector
// found, in each format; garbled and refusing addresses; the time-out from the line speed or
// the option; nothing found; a signal mid-scan.

#include "cli_rig.h"

#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

using olvenor::testing::Hex;
using olvenor::testing::PseudoTerminal;
using olvenor::testing::SimulatorProcess;

namespace {

// Dropping empty parts keeps the newline at the end of the output from counting as one more line.
QStringList Lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Three detectors, two with values of their own.
const QStringList kBus{"--bus",  "3,17,64",    "--concentration",
                       "17=8,5", "--checksum", "64=12AB00FF"};

} // namespace

// QtTest runs a slot once for each row of the _data slot of the same name. Each test starts its
// own simulator, or plays the detector itself, so no state passes between them.
class CliScan : public QObject {
    Q_OBJECT

private slots:
    void listsTheDetectorsFound_data();
    void listsTheDetectorsFound();
    void askedOnlyWhereADetectorAnswers();
    void slowDetectorNeedsTheTimeoutOption();
    void nothingFound();
    void signalEndsTheScanWithWhatWasFound();
    void detectorNotAskedEverythingSaysSo_data();
    void detectorNotAskedEverythingSaysSo();
};

void CliScan::listsTheDetectorsFound_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("numericLocale");
    QTest::addColumn<QString>("printed");

    // The range ends at 20, so detector 64 is on the line but not in the output. The locale gives
    // the decimal comma of 8,5.
    QTest::newRow("text, Russian numbers")
        << kBus << QStringList{"scan", "1-20"} << "ru_RU.UTF-8"
        << "адрес 3: 0 % НКПР, статус НОРМА (00), контрольная сумма ПО 5C81E037\n"
           "адрес 17: 8,5 % НКПР, статус Превышен ПОРОГ 1 (01), контрольная сумма ПО 5C81E037\n";
    // The same Russian locale as above, yet the number is 8.5: JSON does not follow the locale.
    // Without a range the scan reaches address 64 as well.
    QTest::newRow("JSON, the whole default range")
        << kBus << QStringList{"--json", "scan"} << "ru_RU.UTF-8"
        << "{\"address\":3,\"checksum\":\"5C81E037\",\"concentration\":0,\"status\":\"normal\","
           "\"status_byte\":0}\n"
           "{\"address\":17,\"checksum\":\"5C81E037\",\"concentration\":8.5,\"status\":"
           "\"threshold1\",\"status_byte\":1}\n"
           "{\"address\":64,\"checksum\":\"12AB00FF\",\"concentration\":0,\"status\":\"normal\","
           "\"status_byte\":0}\n";
    // A single number is a range of one. The two commas at the end are the empty error and message
    // columns, which a detector read in full leaves blank.
    QTest::newRow("CSV") << kBus << QStringList{"--csv", "scan", "17"} << "C.UTF-8"
                         << "address,concentration,status,status_byte,checksum,error,message\n"
                            "17,8.5,threshold1,1,5C81E037,,\n";
    // Two replies at once garble each other. The address is still reported, since something
    // answered there, and the scan ends with 0 like the other rows.
    QTest::newRow("two detectors at one address")
        << QStringList{"--bus", "4,5,5"} << QStringList{"scan", "4-6"} << "C.UTF-8"
        << "адрес 4: 0 % НКПР, статус НОРМА (00), контрольная сумма ПО 5C81E037\n"
           "адрес 5: ошибка связи / возможно, несколько датчиков с адресом 5\n";
    QTest::newRow("two detectors at one address, JSON")
        << QStringList{"--bus", "5,5"} << QStringList{"--json", "scan", "5"} << "C.UTF-8"
        << "{\"address\":5,\"error\":\"garbled\",\"message\":\"адрес 5: ошибка связи / "
           "возможно, несколько датчиков с адресом 5\"}\n";
    // A refusal is an answer, so the detector counts as found. All three requests are made and
    // each refusal is named; one refusal does not stop the others.
    QTest::newRow("a refusing detector is still found")
        << QStringList{"--address", "2", "--refuse", "2"} << QStringList{"--json", "scan", "1-3"}
        << "C.UTF-8"
        << "{\"address\":2,\"error\":\"refused\",\"exception_code\":2,\"message\":\"адрес 2: "
           "запрос данных - отказ датчика: 02 (нет регистра); запрос статуса - отказ датчика: "
           "02 (нет регистра); запрос контрольной суммы - отказ датчика: 02 (нет регистра)\"}\n";
}

void CliScan::listsTheDetectorsFound()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, numericLocale);
    QFETCH(QString, printed);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(simArguments), qPrintable(sim.Failure()));
    // Silent addresses cost a time-out each and the default range holds many of them, hence the
    // generous limit of 60000.
    const CliResult result =
        RunCli(QStringList{"--port", sim.Port()} + cliArguments, numericLocale, 60000);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.err, QString()); // no progress line: stderr is not a terminal
    // The whole output is compared, so the order by address and the newline after the last line
    // are checked too.
    QCOMPARE(result.out, printed);
}

// Every address of the range gets the data request; only a detector that answers gets more.
void CliScan::askedOnlyWhereADetectorAnswers()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--address", "6"}), qPrintable(sim.Failure()));
    const CliResult result = RunCli({"--port", sim.Port(), "scan", "5-7"});
    QCOMPARE(result.exitCode, 0);
    // The simulator's log can lag behind the end of the program, so the test waits for the fifth
    // frame before it compares the list.
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), 5));
    // Modbus reads: address, function 03, first register, count, CRC. Addresses 5 and 7 stay
    // silent and get the data request once, with no second try. Address 6 answers and is then
    // asked for its status (0023) and its checksum (0035), before the scan moves on to 7.
    QCOMPARE(sim.Received(), (QStringList{"05 03 00 00 00 02 C5 8F", "06 03 00 00 00 02 C5 BC",
                                          "06 03 00 23 00 01 74 77", "06 03 00 35 00 02 D5 B2",
                                          "07 03 00 00 00 02 C4 6D"}));
}

// The time-out follows the line speed unless given: a detector answering after 150 ms is
// missed at 9600 bit/s (42 ms) and found with --timeout 400.
void CliScan::slowDetectorNeedsTheTimeoutOption()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--address", "2", "--delay", "150"}), qPrintable(sim.Failure()));
    const CliResult missed = RunCli({"--port", sim.Port(), "scan", "2"});
    // The scan has given up after about 42 ms, while the reply is still some 100 ms away.
    QCOMPARE(missed.exitCode, 1);
    QCOMPARE(missed.out, QString());
    // Its late reply must not be taken for the next scan's.
    QTest::qWait(300);
    // 400 ms leaves room for the 150 ms delay; the simulator is the same one, still running.
    const CliResult found = RunCli({"--port", sim.Port(), "--timeout", "400", "scan", "2"});
    QVERIFY2(found.exitCode == 0, qPrintable(found.err));
    QCOMPARE(
        found.out,
        QStringLiteral("адрес 2: 0 % НКПР, статус НОРМА (00), контрольная сумма ПО 5C81E037\n"));
}

void CliScan::nothingFound()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--silent"}), qPrintable(sim.Failure()));
    // Both formats print nothing at all: the CSV header too is left out when no detector was
    // found, so empty output means no findings.
    for (const QString& format : {QStringLiteral("--csv"), QStringLiteral("--json")}) {
        const CliResult result = RunCli({"--port", sim.Port(), format, "scan", "1-5"});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, QStringLiteral("olvenor-cli: датчики по адресам 1..5 не ответили\n"));
    }
}

void CliScan::signalEndsTheScanWithWhatWasFound()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--address", "1"}), qPrintable(sim.Failure()));
    QProcess cli;
    // A time-out of 1000 ms at each silent address keeps the scan going long enough for the signal
    // to arrive in the middle of it.
    StartCli(cli, {"--port", sim.Port(), "--timeout", "1000", "--json", "scan"});
    // This also checks that a line is printed as soon as its detector is read. The default range
    // reaches at least 64, so at a second per silent address a line held back to the end would
    // miss these 10 seconds.
    QVERIFY(cli.waitForReadyRead(10000)); // detector 1, then silence at 2, 3...
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    // The shell's convention for a process ended by a signal: 128 + 2 = 130 for SIGINT.
    QCOMPARE(result.exitCode, 128 + SIGINT);
    QCOMPARE(Lines(result.out).size(), 1);
    QVERIFY(result.out.startsWith(QStringLiteral("{\"address\":1,")));
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: прервано сигналом SIGINT\n"));
}

void CliScan::detectorNotAskedEverythingSaysSo_data()
{
    QTest::addColumn<bool>("serverCloses"); // else a signal ends the scan
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("serial server closes the connection") << true << 3 << "port_failed";
    QTest::newRow("signal") << false << 128 + SIGINT << "interrupted";
}

// The scan ends between a detector's reading and its status: its line is not a whole finding.
// The test plays the detector, behind a serial server of its own or on a pseudo-terminal.
void CliScan::detectorNotAskedEverythingSaysSo()
{
    QFETCH(bool, serverCloses);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    // Both ends are set up for either row, but the program is given only one of them as its port.
    PseudoTerminal terminal;
    QTcpServer server;
    QVERIFY(terminal.Valid());
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString port = serverCloses
                             ? QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())
                             : terminal.Path();
    QProcess cli;
    // The 3000 ms give the test time to answer, and then to break off while the program still
    // waits. Address 2 is in the range so that the scan has somewhere left to go.
    StartCli(cli, {"--port", port, "--timeout", "3000", "--json", "scan", "1-2"});
    // Stays null in the signal row, and the code below takes that as the sign to use the
    // pseudo-terminal.
    QTcpSocket* socket = nullptr;
    if (serverCloses) {
        QVERIFY(server.waitForNewConnection(10000));
        socket = server.nextPendingConnection();
    }
    // A Modbus read request is 8 bytes: address, function, two for the register, two for the count
    // and two of CRC. TCP may deliver it in pieces, so the socket branch collects until it has 8.
    // After 5 seconds of silence it returns what it has, and the comparison fails on the short
    // frame.
    const auto request = [&] {
        if (!socket)
            return terminal.Read(8, 5000);
        QByteArray bytes;
        while (bytes.size() < 8 && socket->waitForReadyRead(5000))
            bytes += socket->readAll();
        return bytes;
    };
    QCOMPARE(request().toHex(' '), Hex("01 03 00 00 00 02 C4 0B").toHex(' '));
    // Byte count 04 answers the two registers asked for, and the last two bytes are the CRC. The
    // test needs a valid reply, or the scan would not go on to the status.
    const QByteArray reading = Hex("01 03 04 05 84 00 00 BA D6"); // 8.4
    if (socket) {
        socket->write(reading);
        // No event loop runs here, so the wait is what gets the bytes sent.
        QVERIFY(socket->waitForBytesWritten(5000));
    } else {
        QVERIFY(terminal.Write(reading));
    }
    // The arrival of the status request shows that the reading was accepted. It is left
    // unanswered, so the end comes at a known point.
    QCOMPARE(request().toHex(' '), Hex("01 03 00 23 00 01 75 C0").toHex(' '));
    if (socket)
        socket->close();
    else
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);

    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    const QStringList lines = Lines(result.out);
    // One line only: the scan did not go on to address 2.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("{\"address\":1,\"concentration\":8.4,")),
             qPrintable(result.out));
    QVERIFY2(lines[0].contains(QStringLiteral("\"error\":\"%1\"").arg(error)),
             qPrintable(result.out));
    // The status had been requested but not answered, and it is listed as not asked along with the
    // checksum. The reading already taken is still printed, next to the error.
    QVERIFY2(lines[0].contains(QStringLiteral("не спрошено: статус, контрольная сумма ПО")),
             qPrintable(result.out));
}

QTEST_GUILESS_MAIN(CliScan)
#include "tst_cli_scan.moc"
