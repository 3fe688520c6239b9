// Every command of olvenor-cli against olvenor-sim over a pseudo-terminal: what it prints in
// each format, its exit status and the frames the detector received. The frames are written out
// with their CRCs, worked out apart from the code under test.

#include "cli_rig.h"

#include "testing/serial_server_process.h"
#include "testing/simulator_process.h"

#include <QtTest>

using olvenor::testing::SerialServerProcess;
using olvenor::testing::SimulatorProcess;

namespace {

// The numeric locale decides the decimal sign in text output, 8,4 under this one and 8.4 under
// C.UTF-8, and whether a typed comma counts as one. The JSON and CSV rows expect the point under
// both.
const QString kRussian = QStringLiteral("ru_RU.UTF-8");
const QString kPlain = QStringLiteral("C.UTF-8");

// Modbus RTU requests: address, function 03, first register, register count, then the CRC. The
// data poll takes two registers from 0, the four bytes of a reading; the status sits apart at
// 0x23, so one read command makes two exchanges.
const QString kDataPoll = QStringLiteral("01 03 00 00 00 02 C4 0B");
const QString kStatusRead = QStringLiteral("01 03 00 23 00 01 75 C0");
// Four registers from 2 bring both thresholds in one reply, two registers each. The set-threshold
// rows expect this frame after the write too: what they print is what the detector reports back.
const QString kThresholdsRead = QStringLiteral("01 03 00 02 00 04 E5 C9");

// The detector of most rows: a reading above threshold 1 (7) and below threshold 2 (11).
const QStringList kDetector{"--concentration", "8.4", "--checksum", "12AB00FF"};
// A span correction from 8,4 to the calibration gas needs a gain of 5: allowed here.
const QStringList kSpannable = kDetector + QStringList{"--span-range", "0,1..10"};

QStringList WithPort(const QString& port, QStringList arguments)
{
    return QStringList{"--port", port} + arguments;
}

// A run that succeeded: exit 0, nothing on stderr, what it printed, and the frames the simulator
// received.
void ExpectSuccess(const CliResult& result, const QString& printed, SimulatorProcess& sim,
                   const QStringList& frames)
{
    // QVERIFY and QCOMPARE return from the function they stand in, which is this helper and not
    // the test. Both callers make the call their last statement; code after it would run even when
    // a check here had failed.
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, printed);
    // The simulator logs from a process of its own and may lag behind the CLI's exit, so the log
    // is awaited before it is compared. Comparing whole lists pins the order of the frames as
    // well.
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), int(frames.size())));
    QCOMPARE(sim.Received(), frames);
}

} // namespace

// QtTest runs the private slots in the order declared and calls a slot once for each row of its
// _data namesake. Rows start a simulator of their own, so none sees a change left by another;
// commandsChangeTheDetector shares one across its runs.
class CliCommands : public QObject {
    Q_OBJECT

private slots:
    void printsEachCommand_data();
    void printsEachCommand();
    void commandsChangeTheDetector();
    void lineSettingsFromOptions();
    void throughASerialServer_data();
    void throughASerialServer();
    void installedRussianLocale_data();
    void installedRussianLocale();
};

void CliCommands::printsEachCommand_data()
{
    // A column's type must be the one QFETCH names, and a value streamed into a row must match it.
    // Plain literals become QString, decoded as UTF-8, so the Cyrillic text needs no wrapper while
    // lists are spelled out as QStringList.
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("numericLocale");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QStringList>("frames"); // what the detector received, in order

    const QStringList readFrames{kDataPoll, kStatusRead};
    QTest::newRow("read, text, Russian numbers")
        << kDetector << QStringList{"read"} << kRussian
        << "адрес 1: 8,4 % НКПР, статус Превышен ПОРОГ 1 (01)\n"
        << readFrames;
    QTest::newRow("read, text, C numbers") << kDetector << QStringList{"read"} << kPlain
                                           << "адрес 1: 8.4 % НКПР, статус Превышен ПОРОГ 1 (01)\n"
                                           << readFrames;
    QTest::newRow("read, JSON keeps the point in a Russian locale")
        << kDetector << QStringList{"--json", "read"} << kRussian
        << "{\"address\":1,\"concentration\":8.4,\"status\":\"threshold1\",\"status_byte\":1}\n"
        << readFrames;
    QTest::newRow("read, CSV") << kDetector << QStringList{"read", "--csv"} << kRussian
                               << "address,concentration,status,status_byte\n1,8.4,threshold1,1\n"
                               << readFrames;
    QTest::newRow("read, clean air") << QStringList{} << QStringList{"read"} << kRussian
                                     << "адрес 1: 0 % НКПР, статус НОРМА (00)\n"
                                     << readFrames;
    // -3.25 lies above a threshold 2 of -4 but below threshold 1, still at 7. The status byte is 2
    // all the same: threshold 2 counts without threshold 1 having been passed.
    QTest::newRow("read, threshold 2")
        << QStringList{"--concentration", "-3.25", "--threshold2", "-4"}
        << QStringList{"--json", "read"} << kPlain
        << "{\"address\":1,\"concentration\":-3.25,\"status\":\"threshold2\",\"status_byte\":2}\n"
        << readFrames;
    // A broken sensor is a status, not a failure: the exchange succeeded, so a record is printed
    // and the exit is 0.
    QTest::newRow("read, sensor break")
        << QStringList{"--sensor-break"} << QStringList{"--csv", "read"} << kPlain
        << "address,concentration,status,status_byte\n1,0,sensor_break,4\n"
        << readFrames;
    // Both thresholds are raised above the reading, since 12.3456 would pass the usual 7 and 11
    // and change the status. The six digits must come back as typed, without the tail that scaling
    // in binary floating point can leave.
    QTest::newRow("read, six digits printed as sent, not as scaled")
        << QStringList{"--concentration", "12.3456", "--threshold1", "20", "--threshold2", "30"}
        << QStringList{"--json", "read"} << kPlain
        << "{\"address\":1,\"concentration\":12.3456,\"status\":\"normal\",\"status_byte\":0}\n"
        << readFrames;
    QTest::newRow("read, address in hexadecimal")
        << QStringList{"--address", "17"} << QStringList{"--address", "0x11", "read"} << kPlain
        << "адрес 17: 0 % НКПР, статус НОРМА (00)\n"
        << QStringList{"11 03 00 00 00 02 C6 9B", "11 03 00 23 00 01 77 50"};

    QTest::newRow("thresholds, text") << kDetector << QStringList{"thresholds"} << kRussian
                                      << "адрес 1: порог 1 7 % НКПР, порог 2 11 % НКПР\n"
                                      << QStringList{kThresholdsRead};
    QTest::newRow("thresholds, JSON")
        << QStringList{"--threshold1", "2.5"} << QStringList{"--json", "thresholds"} << kRussian
        << "{\"address\":1,\"threshold1\":2.5,\"threshold2\":11}\n"
        << QStringList{kThresholdsRead};
    QTest::newRow("thresholds, CSV") << kDetector << QStringList{"--csv", "thresholds"} << kPlain
                                     << "address,threshold1,threshold2\n1,7,11\n"
                                     << QStringList{kThresholdsRead};

    // Function 10 writes three registers (six bytes) from 0x20: a command number, 3 for threshold
    // 1, then the value. In 05 95 00 00 the first byte counts decimals and the rest are six
    // decimal digits: 950000 with five decimals is 9.5.
    QTest::newRow("set-threshold 1, locale's comma")
        << kDetector << QStringList{"set-threshold", "1", "9,5"} << kRussian
        << "адрес 1: порог 1 9,5 % НКПР, порог 2 11 % НКПР\n"
        << QStringList{"01 10 00 20 00 03 06 00 03 05 95 00 00 B3 0A", kThresholdsRead};
    QTest::newRow("set-threshold 1, point in a Russian locale")
        << kDetector << QStringList{"set-threshold", "1", "9.5"} << kRussian
        << "адрес 1: порог 1 9,5 % НКПР, порог 2 11 % НКПР\n"
        << QStringList{"01 10 00 20 00 03 06 00 03 05 95 00 00 B3 0A", kThresholdsRead};
    QTest::newRow("set-threshold 2, JSON")
        << kDetector << QStringList{"--json", "set-threshold", "2", "12.25"} << kPlain
        << "{\"address\":1,\"threshold1\":7,\"threshold2\":12.25}\n"
        << QStringList{"01 10 00 20 00 03 06 00 04 04 12 25 00 AD 8F", kThresholdsRead};
    // A minus sets the top bit of the value's first byte: 0.500000 has six decimals, hence 06, and
    // -0.5 gives 86 50 00 00.
    QTest::newRow("set-threshold 1, negative, CSV")
        << kDetector << QStringList{"--csv", "set-threshold", "1", "-0.5"} << kPlain
        << "address,threshold1,threshold2\n1,-0.5,11\n"
        << QStringList{"01 10 00 20 00 03 06 00 03 86 50 00 00 8A B3", kThresholdsRead};

    QTest::newRow("zero, text") << kDetector << QStringList{"zero", "0"} << kRussian
                                << "адрес 1: корректировка нуля по 0 % НКПР принята\n"
                                << QStringList{"01 10 00 20 00 03 06 00 01 06 00 00 00 DA A2"};
    // The detector reads 8.4, so the correction asks for a gain of 42.8 / 8.4, about 5.1, which
    // the span range of 0,1 to 10 lets through.
    QTest::newRow("span, JSON")
        << kSpannable << QStringList{"--json", "span", "42.8"} << kRussian
        << "{\"acknowledged\":true,\"address\":1,\"correction\":\"span\",\"value\":42.8}\n"
        << QStringList{"01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE"};
    QTest::newRow("span, text, locale's comma")
        << kSpannable << QStringList{"span", "42,8"} << kRussian
        << "адрес 1: корректировка чувствительности по 42,8 % НКПР принята\n"
        << QStringList{"01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE"};
    // The detector keeps six digits: the record gives the value it was sent, not the one typed.
    QTest::newRow("span, more digits than the detector takes")
        << kSpannable << QStringList{"--json", "span", "42.87656"} << kRussian
        << "{\"acknowledged\":true,\"address\":1,\"correction\":\"span\",\"value\":42.8765}\n"
        << QStringList{"01 10 00 20 00 03 06 00 02 04 42 87 65 9C D5"};
    // Cutting alone would leave 9.99999, sent as 05 99 99 99. The value is rounded before it is
    // cut to six digits, becomes 10, and the first byte drops to 04 for the extra digit before the
    // point. In the row above, 42.87656 is cut to 42.8765 and not rounded to 42.8766.
    QTest::newRow("span, rounded up to a new digit")
        << kSpannable << QStringList{"span", "9,9999999999"} << kRussian
        << "адрес 1: корректировка чувствительности по 10 % НКПР принята\n"
        << QStringList{"01 10 00 20 00 03 06 00 02 04 10 00 00 9E DF"};

    QTest::newRow("checksum, text") << kDetector << QStringList{"checksum"} << kRussian
                                    << "адрес 1: контрольная сумма ПО 12AB00FF\n"
                                    << QStringList{"01 03 00 35 00 02 D4 05"};
    QTest::newRow("checksum, JSON") << kDetector << QStringList{"--json", "checksum"} << kRussian
                                    << "{\"address\":1,\"checksum\":\"12AB00FF\"}\n"
                                    << QStringList{"01 03 00 35 00 02 D4 05"};
    QTest::newRow("checksum, CSV") << kDetector << QStringList{"--csv", "checksum"} << kRussian
                                   << "address,checksum\n1,12AB00FF\n"
                                   << QStringList{"01 03 00 35 00 02 D4 05"};

    // Command 5, with the new address coded like the other values: 5 is 05 50 00 00. The printed
    // address is the new one, not the one the request went to.
    QTest::newRow("set-address, sent to address 0")
        << kDetector << QStringList{"set-address", "5"} << kRussian << "датчику присвоен адрес 5\n"
        << QStringList{"00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"};
    QTest::newRow("set-address, JSON")
        << kDetector << QStringList{"--json", "set-address", "5"} << kRussian
        << "{\"address\":5,\"assigned\":true}\n"
        << QStringList{"00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"};
    QTest::newRow("set-address, CSV")
        << kDetector << QStringList{"--csv", "set-address", "5"} << kRussian
        << "address,assigned\n5,true\n"
        << QStringList{"00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"};
}

void CliCommands::printsEachCommand()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, numericLocale);
    QFETCH(QString, printed);
    QFETCH(QStringList, frames);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(simArguments), qPrintable(sim.Failure()));
    ExpectSuccess(RunCli(WithPort(sim.Port(), cliArguments), numericLocale), printed, sim, frames);
}

// Writes reach the detector: each run sees what the one before it changed.
void CliCommands::commandsChangeTheDetector()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(kDetector), qPrintable(sim.Failure()));
    // The 200 ms time-out keeps the last run, which gets no answer, short; its message quotes the
    // figure, so the two change together. JSON keeps the expected numbers independent of the
    // locale.
    const auto run = [&sim](const QStringList& arguments) {
        return RunCli(WithPort(sim.Port(), QStringList{"--json", "--timeout", "200"} + arguments));
    };

    QCOMPARE(run({"set-threshold", "2", "20"}).exitCode, 0);
    QCOMPARE(run({"thresholds"}).out,
             QStringLiteral("{\"address\":1,\"threshold1\":7,\"threshold2\":20}\n"));

    // The detector has been reading 8.4 with status threshold1. Taking that as zero must bring the
    // reading to 0 and, as 0 is below 7, the status back to normal.
    QCOMPARE(run({"zero", "0"}).exitCode, 0);
    QCOMPARE(run({"read"}).out,
             QStringLiteral(
                 "{\"address\":1,\"concentration\":0,\"status\":\"normal\",\"status_byte\":0}\n"));

    // Last of the changes, because the runs above give no --address and reach the detector at 1;
    // from here on nothing answers there.
    QCOMPARE(run({"set-address", "9"}).exitCode, 0);
    const CliResult atNine = run({"--address", "9", "read"});
    QCOMPARE(atNine.exitCode, 0);
    QCOMPARE(atNine.out, QStringLiteral("{\"address\":9,\"concentration\":0,\"status\":\"normal\","
                                        "\"status_byte\":0}\n"));
    const CliResult atOne = run({"read"});
    QCOMPARE(atOne.exitCode, 1);
    QCOMPARE(atOne.out, QString());
    QCOMPARE(atOne.err,
             QStringLiteral("olvenor-cli: адрес 1: нет ответа на запрос данных за 200 мс\n"));
}

// Speed and parity reach the port: a pseudo-terminal takes them as a serial port does.
void CliCommands::lineSettingsFromOptions()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--baud", "19200"}), qPrintable(sim.Failure()));
    const CliResult result =
        RunCli(WithPort(sim.Port(), {"--baud", "19200", "--parity", "even", "checksum"}));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // The simulator got no --checksum here, so this is its default.
    QCOMPARE(result.out, QStringLiteral("адрес 1: контрольная сумма ПО 5C81E037\n"));
}

void CliCommands::throughASerialServer_data()
{
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QStringList>("frames");

    QTest::newRow("read, text") << QStringList{"read"}
                                << "адрес 1: 8,4 % НКПР, статус Превышен ПОРОГ 1 (01)\n"
                                << QStringList{kDataPoll, kStatusRead};
    QTest::newRow("set-threshold 2, JSON")
        << QStringList{"--json", "set-threshold", "2", "12.25"}
        << "{\"address\":1,\"threshold1\":7,\"threshold2\":12.25}\n"
        << QStringList{"01 10 00 20 00 03 06 00 04 04 12 25 00 AD 8F", kThresholdsRead};
    // ser2net holds the line here, so the CLI's speed and parity must be accepted and must leave
    // the exchange as it is without them.
    QTest::newRow("checksum, CSV, line settings the server's own")
        << QStringList{"--csv", "--baud", "19200", "--parity", "even", "checksum"}
        << "address,checksum\n1,12AB00FF\n"
        << QStringList{"01 03 00 35 00 02 D4 05"};
}

// The same commands through ser2net on 127.0.0.1 bridging the simulator's pseudo-terminal, as
// a serial server on a site bridges its RS-485 line: the frames cross the TCP stream as they are.
void CliCommands::throughASerialServer()
{
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, printed);
    QFETCH(QStringList, frames);

    // The simulator comes up first, as the server is given its port, and is declared first, so it
    // is destroyed after the server that uses the port.
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(kDetector), qPrintable(sim.Failure()));
    SerialServerProcess server;
    QVERIFY2(server.Start(sim.Port()), qPrintable(server.Failure()));
    // The CLI gets the server's address in place of a device name, yet the frames are checked at
    // the simulator, behind the bridge.
    ExpectSuccess(RunCli(WithPort(server.Address(), cliArguments), kRussian), printed, sim, frames);
}

void CliCommands::installedRussianLocale_data()
{
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<QString>("printed");

    QTest::newRow("read, text") << QStringList{"read"}
                                << "адрес 1: 8,4 % НКПР, статус Превышен ПОРОГ 1 (01)\n";
    QTest::newRow("read, JSON")
        << QStringList{"--json", "read"}
        << "{\"address\":1,\"concentration\":8.4,\"status\":\"threshold1\",\"status_byte\":1}\n";
    QTest::newRow("read, CSV") << QStringList{"--csv", "read"}
                               << "address,concentration,status,status_byte\n1,8.4,threshold1,1\n";
    QTest::newRow("set-threshold 1, text, comma")
        << QStringList{"set-threshold", "1", "9,5"}
        << "адрес 1: порог 1 9,5 % НКПР, порог 2 11 % НКПР\n";
    QTest::newRow("set-threshold 2, JSON, point")
        << QStringList{"--json", "set-threshold", "2", "12.25"}
        << "{\"address\":1,\"threshold1\":7,\"threshold2\":12.25}\n";
}

// The rows above name ru_RU.UTF-8 without the system having it, which Qt reads from the
// environment alone; here the C library has it too (compiled into a folder of the test's own), so
// anything that formats or reads numbers through the C locale would show a comma in JSON.
void CliCommands::installedRussianLocale()
{
    QFETCH(QStringList, cliArguments);
    QFETCH(QString, printed);

    // Static, so the folder outlives a row: the first row compiles the locale and the later ones
    // find it. It is removed when the program ends.
    static QTemporaryDir locales;
    QVERIFY(locales.isValid());
    const QString russian = locales.filePath(kRussian);
    if (!QFileInfo::exists(russian)) {
        QProcess localedef;
        // localedef treats a name with a slash in it as an output path and leaves the system's
        // locale archive alone, so it needs no rights beyond the temporary folder.
        localedef.start(QStringLiteral("localedef"), {"-i", "ru_RU", "-f", "UTF-8", russian});
        QVERIFY2(localedef.waitForFinished(60000) && localedef.exitCode() == 0,
                 qPrintable("localedef (package locales, scripts/setup): " +
                            localedef.readAllStandardError()));
    }
    QProcessEnvironment environment = CliEnvironment(kRussian);
    environment.insert(QStringLiteral("LOCPATH"), locales.path());
    // The locale is really there: the C library's own printf writes a comma with it.
    QProcess printf;
    printf.setProcessEnvironment(environment);
    printf.start(QStringLiteral("/usr/bin/printf"), {"%.1f", "8.4"});
    QVERIFY(printf.waitForFinished(10000));
    // Without this check a locale that failed to load would fall back to C, with its point, and
    // the JSON and CSV rows would pass without testing anything.
    QCOMPARE(printf.readAllStandardOutput(), QByteArray("8,4"));

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(kDetector), qPrintable(sim.Failure()));
    // Passing the environment itself carries LOCPATH to the CLI; a locale name alone would not say
    // where the compiled locale lies.
    const CliResult result = RunCli(WithPort(sim.Port(), cliArguments), environment);
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.out, printed);
}

// A QCoreApplication is enough, so no display is needed. The class with Q_OBJECT is declared in
// this .cpp, hence the moc output included below.
QTEST_GUILESS_MAIN(CliCommands)
#include "tst_cli_commands.moc"
