// olvenor-cli poll as monitoring uses it: a line per poll with its local time, lines that reach a
// pipe as they come, failed polls reported in the stream without ending it, and signals that
// end the run cleanly.

#include "cli_rig.h"

#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <csignal>

using olvenor::testing::Hex;
using olvenor::testing::PseudoTerminal;
using olvenor::testing::SimulatorProcess;

namespace {

const QString kDate = QStringLiteral("\\d{4}-\\d\\d-\\d\\d");
const QString kIsoTime = kDate + QStringLiteral("T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+05:00");

QStringList Lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Yekaterinburg keeps +05:00 all year: the offset every record must carry.
QProcessEnvironment YekaterinburgEnvironment(const QString& numericLocale)
{
    QProcessEnvironment environment = CliEnvironment(numericLocale);
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Yekaterinburg"));
    return environment;
}

} // namespace

class CliPoll : public QObject {
    Q_OBJECT

private slots:
    void printsALinePerPoll_data();
    void printsALinePerPoll();
    void failedPollsAreLinesAndTheRunGoesOn();
    void readingWithoutItsStatusKeepsItsTime();
    void everyPollFails_data();
    void everyPollFails();
    void linesReachAPipeAsTheyCome();
    void stopFinishesTheReadingUnderWay_data();
    void stopFinishesTheReadingUnderWay();
    void secondSignalEndsAtOnce();
};

void CliPoll::printsALinePerPoll_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("numericLocale");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("line"); // a pattern

    QTest::newRow("text") << QStringList{} << "ru_RU.UTF-8" << QString()
                          << kDate + " \\d\\d:\\d\\d:\\d\\d  адрес 1: 8,4 % НКПР, статус Превышен "
                                     "ПОРОГ 1 \\(01\\)";
    QTest::newRow("JSON") << QStringList{"--json"} << "ru_RU.UTF-8" << QString()
                          << "\\{\"address\":1,\"concentration\":8\\.4,\"status\":\"threshold1\","
                             "\"status_byte\":1,\"time\":\"" +
                                 kIsoTime + "\"\\}";
    QTest::newRow("CSV") << QStringList{"--csv"} << "ru_RU.UTF-8"
                         << "time,address,concentration,status,status_byte,error,message"
                         << kIsoTime + ",1,8\\.4,threshold1,1,,";
}

void CliPoll::printsALinePerPoll()
{
    QFETCH(QStringList, format);
    QFETCH(QString, numericLocale);
    QFETCH(QString, header);
    QFETCH(QString, line);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--concentration", "8.4"}), qPrintable(sim.Failure()));
    const CliResult result = RunCli(QStringList{"--port", sim.Port()} + format +
                                        QStringList{"poll", "--count", "3", "--interval", "0.1"},
                                    YekaterinburgEnvironment(numericLocale));
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(result.err, QString());
    QStringList lines = Lines(result.out);
    if (!header.isEmpty())
        QCOMPARE(lines.takeFirst(), header);
    QCOMPARE(lines.size(), 3);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(line));
    for (const QString& printed : lines)
        QVERIFY2(pattern.match(printed).hasMatch(), qPrintable(printed));
    // Each poll asks the data, then the status.
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), 6));
    QCOMPARE(sim.Received().size(), 6);
}

// A detector that loses half its replies: every poll is a line, each lost reply one failed poll,
// and the exit status and stderr say how many failed.
void CliPoll::failedPollsAreLinesAndTheRunGoesOn()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--concentration", "3", "--drop", "0.4", "--seed", "7"}),
             qPrintable(sim.Failure()));
    const CliResult result = RunCli({"--port", sim.Port(), "--json", "--timeout", "100", "poll",
                                     "--count", "10", "--interval", "0"},
                                    YekaterinburgEnvironment(QStringLiteral("C.UTF-8")));
    QVERIFY(result.finished);
    const QStringList lines = Lines(result.out);
    QCOMPARE(lines.size(), 10);

    const QRegularExpression good(QRegularExpression::anchoredPattern(
        "\\{\"address\":1,\"concentration\":3,\"status\":\"normal\",\"status_byte\":0,"
        "\"time\":\"" +
        kIsoTime + "\"\\}"));
    // A lost data reply leaves no reading; a lost status reply leaves the concentration.
    const QRegularExpression failed(QRegularExpression::anchoredPattern(
        "\\{\"address\":1,(\"concentration\":3,)?\"error\":\"no_reply\",\"message\":\"адрес 1: "
        "нет ответа на запрос (данных|статуса) за 100 мс\",\"time\":\"" +
        kIsoTime + "\"\\}"));
    int failures = 0;
    int requests = 0; // a data request each, and a status request after each concentration
    for (const QString& line : lines) {
        const QRegularExpressionMatch failure = failed.match(line);
        if (failure.hasMatch())
            ++failures;
        else
            QVERIFY2(good.match(line).hasMatch(), qPrintable(line));
        requests += !failure.hasMatch() || !failure.captured(1).isEmpty() ? 2 : 1;
    }
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), requests));
    const int dropped = int(sim.Log().count(QStringLiteral("не отправлен")));
    QVERIFY2(dropped > 0 && dropped < 10, qPrintable(sim.Log()));
    QCOMPARE(failures, dropped);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err,
             QStringLiteral("olvenor-cli: опросов без показания: %1 из 10\n").arg(failures));
}

// A poll that lost only its status prints the concentration it read, with the time it was read,
// not the time its status request ran out.
void CliPoll::readingWithoutItsStatusKeepsItsTime()
{
    PseudoTerminal line;
    QVERIFY(line.Valid());
    QProcess cli;
    StartCli(cli, {"--port", line.Path(), "--timeout", "2000", "--json", "poll", "--count", "1"});
    QCOMPARE(line.Read(8, 5000).toHex(' '), Hex("01 03 00 00 00 02 C4 0B").toHex(' '));
    QVERIFY(line.Write(Hex("01 03 04 05 84 00 00 BA D6"))); // 8.4
    const QDateTime read = QDateTime::currentDateTime();
    QCOMPARE(line.Read(8, 5000).toHex(' '), Hex("01 03 00 23 00 01 75 C0").toHex(' '));

    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QJsonObject printed = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(printed.value(QStringLiteral("concentration")).toDouble(), 8.4);
    QCOMPARE(printed.value(QStringLiteral("error")).toString(), QStringLiteral("no_reply"));
    const QDateTime stamped =
        QDateTime::fromString(printed.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    QVERIFY2(stamped.isValid(), qPrintable(result.out));
    // Well inside the status request's 2 s.
    QVERIFY2(std::abs(stamped.msecsTo(read)) < 1000, qPrintable(result.out));
}

void CliPoll::everyPollFails_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("line"); // a pattern

    const QString noReply = QStringLiteral("адрес 1: нет ответа на запрос данных за 150 мс");
    const QString badCrc = QStringLiteral("адрес 1: ответ на запрос данных с неверной CRC: "
                                          "01 03 04 06 00 00 00 05 BB");
    const QString refused =
        QStringLiteral("адрес 1: запрос данных - отказ датчика: 02 (нет регистра)");
    const QString csvHeader = QStringLiteral("time,address,concentration,status,status_byte,"
                                             "error,message");
    const struct {
        const char* name;
        QStringList simArguments;
        QString error;
        QString extra; // JSON fields between error and message
        QString message;
    } cases[] = {
        {"silent", {"--silent"}, "no_reply", "", noReply},
        {"bad CRC", {"--bad-crc", "1"}, "bad_crc", "", badCrc},
        {"refused", {"--refuse", "2"}, "refused", "\"exception_code\":2,", refused},
    };
    for (const auto& c : cases) {
        const QString message = QRegularExpression::escape(c.message);
        QTest::addRow("%s, text", c.name) << c.simArguments << QStringList{} << QString()
                                          << kDate + " \\d\\d:\\d\\d:\\d\\d  " + message;
        QTest::addRow("%s, JSON", c.name)
            << c.simArguments << QStringList{"--json"} << QString()
            << "\\{\"address\":1,\"error\":\"" + c.error + "\"," +
                   QRegularExpression::escape(c.extra) + "\"message\":\"" + message +
                   "\",\"time\":\"" + kIsoTime + "\"\\}";
        QTest::addRow("%s, CSV", c.name) << c.simArguments << QStringList{"--csv"} << csvHeader
                                         << kIsoTime + ",1,,,," + c.error + "," + message;
    }
}

// A detector that never gives a reading: every poll is a line that says why, the run goes to
// its count, and the exit status and stderr say that polls failed.
void CliPoll::everyPollFails()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, format);
    QFETCH(QString, header);
    QFETCH(QString, line);

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start(simArguments), qPrintable(sim.Failure()));
    const CliResult result = RunCli(QStringList{"--port", sim.Port(), "--timeout", "150"} + format +
                                        QStringList{"poll", "--count", "2", "--interval", "0"},
                                    YekaterinburgEnvironment(QStringLiteral("C.UTF-8")));
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: опросов без показания: 2 из 2\n"));
    QStringList lines = Lines(result.out);
    if (!header.isEmpty())
        QCOMPARE(lines.takeFirst(), header);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(line));
    for (const QString& printed : lines)
        QVERIFY2(pattern.match(printed).hasMatch(), qPrintable(printed));
}

// stdout is a pipe here, as to mosquitto_pub: the first line comes while the run goes on, and
// SIGINT between polls ends it at once with status 0.
void CliPoll::linesReachAPipeAsTheyCome()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({}), qPrintable(sim.Failure()));
    QProcess cli;
    StartCli(cli, {"--port", sim.Port(), "--csv", "poll", "--interval", "30"});
    QVERIFY(cli.waitForReadyRead(5000));
    while (Lines(QString::fromUtf8(cli.peek(4096))).size() < 2)
        QVERIFY(cli.waitForReadyRead(5000));
    QCOMPARE(cli.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    const bool finished = cli.waitForFinished(5000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(Lines(result.out).size(), 2); // the header and one reading
    QCOMPARE(result.err, QString());
}

void CliPoll::stopFinishesTheReadingUnderWay_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The signal comes while the data request waits for its reply: the poll still asks the status,
// prints its whole line, and the run ends there.
void CliPoll::stopFinishesTheReadingUnderWay()
{
    QFETCH(int, signal);
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--concentration", "12", "--delay", "300"}), qPrintable(sim.Failure()));
    QProcess cli;
    StartCli(cli, {"--port", sim.Port(), "--json", "poll", "--interval", "0"});
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- ")));
    ::kill(static_cast<pid_t>(cli.processId()), signal);
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(Lines(result.out).size(), 1);
    QVERIFY2(result.out.startsWith(QStringLiteral("{\"address\":1,\"concentration\":12,"
                                                  "\"status\":\"threshold2\",\"status_byte\":3,")),
             qPrintable(result.out));
    QVERIFY(result.out.endsWith(QStringLiteral("\"}\n")));
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), 2));
    QCOMPARE(sim.Received(), (QStringList{"01 03 00 00 00 02 C4 0B", "01 03 00 23 00 01 75 C0"}));
}

// An operator who does not want to wait for a long time-out presses Ctrl+C again.
void CliPoll::secondSignalEndsAtOnce()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--silent"}), qPrintable(sim.Failure()));
    QProcess cli;
    StartCli(cli, {"--port", sim.Port(), "--timeout", "60000", "poll"});
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- ")));
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(!cli.waitForFinished(300)); // the first one waits for the reading
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    const bool finished = cli.waitForFinished(10000);
    const CliResult result = ResultOf(cli, finished);
    QVERIFY(result.finished);
    // Nothing read: a script must not take the run for one that gave its readings.
    QCOMPARE(result.exitCode, 128 + SIGINT);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err,
             QStringLiteral("olvenor-cli: прервано сигналом SIGINT до первого показания\n"));
}

QTEST_GUILESS_MAIN(CliPoll)
#include "tst_cli_poll.moc"
