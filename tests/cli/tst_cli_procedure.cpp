// olvenor-cli calibrate and bump-test against olvenor-sim with its sensor model: the program is
// driven as a technician would, answering each instruction it prints, the simulator's gas moved
// through its control FIFO at the instructions. Wall-clock tests of real I/O, each bounded; the
// sensor's t90 kept as short as the measurements allow.

#include "cli_rig.h"

#include "register/cylinder.h"
#include "register/detector_register.h"
#include "register/procedure_events.h"
#include "register/register_ids.h"
#include "testing/simulator_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace olvenor;
using olvenor::testing::SimulatorProcess;

namespace {

// Register enters these names and Start passes the same ones as --site and --line. A run has to be
// tied to the registered detector through them, which calibrationOfADetectorReadingLow checks by
// the record's non-empty detector, so both uses must stay on the same constants.
const QString kSite = QStringLiteral("Котельная №3");
const QString kLine = QStringLiteral("Линия 1");

// A simulator, a data folder with a detector and a cylinder in its register, a settings file
// with the decision rule, and the program run against them.
struct Bench {
    // Stays the first member: the paths below are initialised from it in declaration order, and
    // members are destroyed in reverse, so the folder is removed after the program and the
    // simulator have gone.
    QTemporaryDir dir;
    SimulatorProcess sim{QStringLiteral(OLVENOR_SIM_PATH)};
    QString fifo = dir.filePath(QStringLiteral("control"));
    QString data = dir.filePath(QStringLiteral("data"));
    QString certificate = dir.filePath(QStringLiteral("protocol.pdf"));
    QProcess cli;
    // Drive only appends to err and out, and Start does not empty them. A test that runs the
    // program twice on one Bench has to clear what it reads again.
    QString err;
    QString out;
    // Answers an instruction: what to do with the line, or false to leave it unanswered.
    std::function<bool(const QString& instruction, int count)> answer;
    // Raised before it is handed to answer, so the first instruction is number 1. It goes on
    // counting over a second run on the same Bench.
    int instructions = 0;

    bool StartSim(const QStringList& sensor)
    {
        return sim.Start(QStringList{QStringLiteral("--control"), fifo} + sensor);
    }

    // Opening a FIFO for writing blocks until a reader has it open, so StartSim comes first. The
    // file closes on return, which flushes the line to the simulator. A failed QVERIFY in this
    // helper returns from the helper, not from the test that called it.
    void Command(const QString& command)
    {
        QFile file(fifo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(command.toUtf8() + '\n');
    }

    // The rule is pasted as it stands into the [procedure] section, for example "t90_limit=4", and
    // {} leaves a blank line there. Call this before Start, which points XDG_CONFIG_HOME at the
    // config folder made here.
    void Settings(const QString& rule)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("config/olvenor")));
        QFile file(dir.filePath(QStringLiteral("config/olvenor/olvenor.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("[procedure]\nsettling_window=4\n" + rule +
                    "\n[certificate]\ncompany=ООО Газсервис\ncompany_address=\"г. Пермь, ул. "
                    "Ленина, 1\"\ncustomer=АО Котельная\n")
                       .toUtf8());
    }

    // Builds the register in dependency order: the line needs the site's id, and the detector's
    // place needs both. The register closes when reg goes out of scope, so the program finds it
    // free. Tests that pass --gas instead of a cylinder do without this step.
    void Register(double concentration, const QDate& expiry)
    {
        std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(data).reg;
        QVERIFY(reg);
        const EventAuthor author{QStringLiteral("Иванов"), ThisMachine(), QStringLiteral("test")};
        // Dating the set-up a day back keeps these events earlier than those the run under test
        // writes.
        const QDateTime then = QDateTime::currentDateTime().addDays(-1);
        const QString site = reg->NameSite(kSite, author, then).id;
        const QString line = reg->NameLine(site, kLine, author, then).id;
        EventPlace place{site, line, {}, 1, {}, {}};
        QVERIFY(!reg->Write(MakeEvent(EventKind::DetectorAdded, author, then, place,
                                      {{"tag", "ГА-101"},
                                       {"location", "котёл 2, отметка +4,5"},
                                       {"serial", "ЗН-778812"}}))
                     .fault);
        Cylinder cylinder{NewRegisterId(),
                          QStringLiteral("CH4"),
                          concentration,
                          QStringLiteral("воздух"),
                          QStringLiteral("Б-1234"),
                          QStringLiteral("П-17"),
                          QStringLiteral("ПС-5678"),
                          expiry,
                          false};
        QJsonObject fields = CylinderFields(cylinder);
        QVERIFY(!reg->Write(MakeEvent(EventKind::CylinderAdded, author, then, {}, fields)).fault);
    }

    // The simulator must already be running, because its port goes on the command line. The
    // technician differs from Register's author, Иванов, so finding Петров on the certificate
    // shows that this argument reached it. The same QProcess can be started again once its
    // previous run has ended.
    void Start(const QString& command, const QStringList& extra)
    {
        QProcessEnvironment environment = CliEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           dir.filePath(QStringLiteral("config")));
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(OLVENOR_CLI_PATH),
                  QStringList{QStringLiteral("--port"), sim.Port(), QStringLiteral("--data-dir"),
                              data, QStringLiteral("--site"), kSite, QStringLiteral("--line"),
                              kLine, QStringLiteral("--technician"), QStringLiteral("Петров"),
                              command} +
                      extra);
        QVERIFY(cli.waitForStarted());
    }

    // Runs until the program ends (true) or `limitMs` passes, answering what it asks.
    bool Drive(int limitMs)
    {
        // Each pass waits up to 50 ms for the program to end, then collects stderr and answers the
        // complete instruction lines in it. Standard output is read once, at the end, so out is
        // still empty after a time-out. Time spent inside answer counts against limitMs.
        QElapsedTimer clock;
        clock.start();
        // Scanning starts from the beginning of err on each call. Text left from an earlier run
        // would have its instructions answered a second time, so clear err between runs.
        qsizetype seen = 0;
        while (clock.elapsed() < limitMs) {
            if (cli.state() == QProcess::NotRunning || cli.waitForFinished(50)) {
                err += QString::fromUtf8(cli.readAllStandardError());
                out += QString::fromUtf8(cli.readAllStandardOutput());
                return true;
            }
            err += QString::fromUtf8(cli.readAllStandardError());
            qsizetype at;
            while ((at = err.indexOf(QStringLiteral(">>> "), seen)) >= 0) {
                const qsizetype end = err.indexOf(QLatin1Char('\n'), at);
                // A line may arrive in pieces. Without its newline it is left alone and seen does
                // not move, so the next pass finds the same marker again and reads the whole line.
                if (end < 0)
                    break;
                seen = end;
                // Cuts off the four-character marker and the newline: with the marker at 10 and
                // the newline at 30, it takes 16 characters from position 14.
                const QString instruction = err.mid(at + 4, end - at - 4);
                // True sends a bare Enter, which accepts the instruction. A callback that writes
                // its own reply, or kills the program, returns false so that no extra Enter
                // follows. With no callback set, nothing is answered or counted.
                if (answer && answer(instruction, ++instructions))
                    cli.write("\n");
            }
        }
        return false;
    }

    // What the program said, for a failure's message (Qt Test cuts long ones): its last lines.
    QByteArray Tail() const
    {
        // Prints all of err to the test's own stderr and returns a short fixed text, which a
        // failure message can hold without being cut.
        std::fputs(err.toUtf8().constData(), stderr);
        return "what the program said is above";
    }

    // The usual technician: the gas on at the span step, off at the removal, every proposal
    // confirmed.
    bool Usual(const QString& instruction)
    {
        // The gas is switched before returning, and Drive sends Enter after that, so the program
        // starts following the gas when the change has already been commanded. Other instructions,
        // the proposed corrections among them, get a plain Enter.
        if (instruction.contains(QStringLiteral("поверочный газ")))
            Command(QStringLiteral("gas 50"));
        if (instruction.contains(QStringLiteral("снимите газ")))
            Command(QStringLiteral("air"));
        return true;
    }

    // Expects out to hold exactly one JSON object. Empty or malformed output gives an empty object
    // whose values read as "" or 0, so a test fails on its comparisons. Two runs' output in out
    // would not parse either.
    QJsonObject Result() const { return QJsonDocument::fromJson(out.trimmed().toUtf8()).object(); }
};

QString PdfText(const QString& path)
{
    // The final "-" sends the text to stdout. An empty string comes back when pdftotext cannot be
    // started or takes over 10 s, and the caller then fails on its first expected field.
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(10000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

} // namespace

// Each test makes its own Bench, so no state passes between tests. The order within one is
// Settings, Register where a cylinder or detector is needed, StartSim, answer, Start, Drive, and
// then the checks on the result and the register.
class CliProcedureTest : public QObject {
    Q_OBJECT
private slots:
    void calibrationOfADetectorReadingLow();
    void refusedSpanNeedsService();
    void slowSensorFailsOnT90();
    void stuckAlarmFailsTheFunctionTest();
    void abortAtEachStep_data();
    void abortAtEachStep();
    void portLostMidStep();
    void killedAndStartedAgain();
};

void CliProcedureTest::calibrationOfADetectorReadingLow()
{
    Bench bench;
    bench.Settings({});
    bench.Register(50, QDate::currentDate().addYears(1));
    QVERIFY2(bench.StartSim({"--t90", "5", "--sensitivity", "0.92", "--zero-offset", "1.2",
                             "--noise", "0.02", "--threshold1", "10", "--threshold2", "20"}),
             qPrintable(bench.sim.Failure()));
    bench.answer = [&](const QString& instruction, int) { return bench.Usual(instruction); };
    // No --gas here: the cylinder is named by its number, and its 50 comes from the register. The
    // span correction checked below must therefore send the registered value.
    bench.Start(QStringLiteral("calibrate"),
                {"--json", "--cylinder", "Б-1234", "--certificate", bench.certificate,
                 "--temperature", "21 °C", "--humidity", "45 %", "--pressure", "99,8 кПа"});
    QVERIFY2(bench.Drive(120000), bench.Tail().constData());
    QCOMPARE(bench.cli.exitCode(), 0);
    const QJsonObject result = bench.Result();
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("passed"));
    QVERIFY(std::fabs(result.value("as_found_zero").toDouble() - 1.2) < 0.1);
    QVERIFY(std::fabs(result.value("as_left_zero").toDouble()) < 0.2);
    // A sensitivity of 0.92 on a gas of 50 gives 46.0. The zero is corrected first, so the 1.2
    // offset no longer counts; with it the reading would be about 47.2, outside the 0.7 allowed.
    QVERIFY(std::fabs(result.value("as_found_span").toDouble() - 46.0) < 0.7);
    QVERIFY(std::fabs(result.value("as_left_span").toDouble() - 50.0) < 0.7);
    const double t90 = result.value("t90").toDouble();
    QVERIFY2(std::fabs(t90 - 5.0) <= 0.3, qPrintable(QString::number(t90)));
    const QJsonArray corrections = result.value("corrections").toArray();
    QCOMPARE(corrections.size(), 2);
    QCOMPARE(corrections[0].toObject().value("sent").toDouble(), 0.0);
    QCOMPARE(corrections[1].toObject().value("sent").toDouble(), 50.0);
    // The alarms tripped as the reading passed their thresholds: t = -τ ln(1 - T / 46).
    const double tau = 5.0 / std::log(10.0);
    const QJsonArray alarms = result.value("alarms").toArray();
    for (int i = 0; i < 2; ++i) {
        const double threshold = i == 0 ? 10 : 20;
        // A first-order rise to 46, the span reading before its correction, with τ = 5 / ln 10 ≈
        // 2.17 s. Threshold 10 gives about 0.53 s and threshold 20 about 1.24 s. The accepted
        // windows, roughly 0.23 to 0.93 s and 0.94 to 1.64 s, do not overlap, so swapped alarms
        // would fail.
        const double expected = -tau * std::log(1 - threshold / 46.0);
        const double tripped = alarms[i].toObject().value("tripped_after").toDouble();
        QVERIFY2(tripped > expected - 0.3 && tripped < expected + 0.4,
                 qPrintable(QStringLiteral("%1 vs %2").arg(tripped).arg(expected)));
    }
    // What the simulator got: the two corrections, zero and the cylinder's value.
    QVERIFY(bench.sim.WaitForLog(QStringLiteral("корректировка нуля")));
    QVERIFY(bench.sim.WaitForLog(QStringLiteral("корректировка чувствительности")));

    // The register: the end's event is the record, a passed calibration.
    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(bench.data).reg;
    const std::vector<ProcedureEntry> procedures = Procedures(*reg);
    QCOMPARE(procedures.size(), std::size_t(1));
    QCOMPARE(procedures[0].outcome, QStringLiteral("passed"));
    // The id printed in the JSON must be that of the end event, so that a certificate or a script
    // can be traced back to the register's record.
    QCOMPARE(procedures[0].endEvent, result.value("record_id").toString());
    QVERIFY(!procedures[0].detector.isEmpty());
    const std::optional<DetectorState> detector = reg->Detector(procedures[0].detector);
    QCOMPARE(detector->lastCalibrationVerdict, QStringLiteral("годен"));
    QCOMPARE(detector->calibrated.date(), QDate::currentDate());

    // The certificate: one page with every field.
    const QString text = PdfText(bench.certificate).simplified();
    const QString number = result.value("certificate").toString();
    // The expected texts come from Settings, Register, Start's arguments and the printed result,
    // so this loop checks that each source reaches the page. The text was passed through
    // simplified(), which turns column padding and line breaks into single spaces; write the
    // fields here with single spaces too.
    for (const QString& field :
         {QStringLiteral("Протокол калибровки газоанализатора № ") + number,
          QStringLiteral("ООО Газсервис"),
          QStringLiteral("г. Пермь, ул. Ленина, 1"),
          QStringLiteral("АО Котельная"),
          kSite,
          QStringLiteral("ГА-101"),
          QStringLiteral("котёл 2, отметка +4,5"),
          QStringLiteral("ЗН-778812"),
          result.value("checksum").toString(),
          QStringLiteral("Калибровка по двум точкам"),
          QStringLiteral("±1,00 %НКПР"),
          QStringLiteral("±5,0 % от концентрации газа"),
          QStringLiteral("t90 не более 30 с"),
          QStringLiteral("CH4 50,00 %НКПР"),
          QStringLiteral("воздух"),
          QStringLiteral("№ Б-1234"),
          QStringLiteral("партия П-17"),
          QStringLiteral("паспорт № ПС-5678"),
          QStringLiteral("Годен до"),
          QStringLiteral("До калибровки"),
          QStringLiteral("После калибровки"),
          QStringLiteral("Корректировка нуля: передано 0,00 %НКПР"),
          QStringLiteral("Корректировка чувствительности: передано 50,00 %НКПР"),
          QStringLiteral("t50 ="),
          QStringLiteral("t90 ="),
          QStringLiteral("время восстановления"),
          QStringLiteral("ПОРОГ 1 (10,00 %НКПР): сработал через"),
          QStringLiteral("ПОРОГ 2 (20,00 %НКПР): сработал через"),
          QStringLiteral("ГОДЕН"),
          QStringLiteral("21 °C"),
          QStringLiteral("45 %"),
          QStringLiteral("99,8 кПа"),
          QStringLiteral("Петров"),
          QStringLiteral("Дата работ"),
          QStringLiteral("Дата выдачи"),
          QStringLiteral("Следующая калибровка"),
          QStringLiteral("Результаты относятся только к указанному датчику"),
          result.value("record_id").toString()})
        QVERIFY2(text.contains(field), qPrintable(field + QStringLiteral(" not in: ") + text));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {bench.certificate});
    QVERIFY(info.waitForFinished(10000));
    // The newline after the 1 matters: without it, "Pages: 12" would match as well.
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput())
                .contains(QRegularExpression("Pages:\\s+1\\n")));
}

void CliProcedureTest::refusedSpanNeedsService()
{
    Bench bench;
    bench.Settings({});
    // The gain 50/46 lies outside what this detector's calibration may set.
    QVERIFY(bench.StartSim({"--t90", "1", "--sensitivity", "0.92", "--span-range", "0,5..1,05"}));
    // At sensitivity 0.92 the gain needed is 50 / 46 ≈ 1.087, above the upper limit of 1.05, so
    // the simulator turns the span correction down.
    bench.answer = [&](const QString& instruction, int) { return bench.Usual(instruction); };
    bench.Start(QStringLiteral("calibrate"), {"--json", "--gas", "50"});
    QVERIFY2(bench.Drive(90000), bench.Tail().constData());
    QCOMPARE(bench.cli.exitCode(), 1);
    const QJsonObject result = bench.Result();
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("failed"));
    QVERIFY2(
        result.value("verdict").toString().contains(QStringLiteral("датчик требует обслуживания")),
        qPrintable(result.value("verdict").toString()));
    // The span correction is the last one sent, so its answer is the refusal. The verdict above
    // must turn that into a need for service, not just a failed number.
    QCOMPARE(result.value("corrections").toArray().last().toObject().value("answer").toString(),
             QStringLiteral("refused"));
}

void CliProcedureTest::slowSensorFailsOnT90()
{
    Bench bench;
    // The simulator's t90 of 2 s would pass this limit, but the slow fault multiplies it by 3,
    // giving 6 s against 4. The verdict has to quote the 4, which shows that the limit came from
    // the settings file.
    bench.Settings(QStringLiteral("t90_limit=4"));
    QVERIFY(bench.StartSim({"--t90", "2", "--slow-factor", "3", "--fault", "slow"}));
    bench.answer = [&](const QString& instruction, int) { return bench.Usual(instruction); };
    bench.Start(QStringLiteral("calibrate"), {"--json", "--gas", "50"});
    QVERIFY2(bench.Drive(120000), bench.Tail().constData());
    QCOMPARE(bench.cli.exitCode(), 1);
    const QJsonObject result = bench.Result();
    QVERIFY(std::fabs(result.value("t90").toDouble() - 6.0) < 0.6);
    QVERIFY(result.value("verdict").toString().contains(QStringLiteral("больше допустимых 4 с")));
}

void CliProcedureTest::stuckAlarmFailsTheFunctionTest()
{
    Bench bench;
    // The gas of 50 is far above both thresholds, so a healthy alarm would trip well within 5 s at
    // this t90. The short limit also keeps the wait for the stuck one brief.
    bench.Settings(QStringLiteral("alarm_time_limit=5"));
    QVERIFY(bench.StartSim(
        {"--t90", "1", "--fault", "stuck-alarm", "--threshold1", "10", "--threshold2", "20"}));
    bench.answer = [&](const QString& instruction, int) { return bench.Usual(instruction); };
    bench.Start(QStringLiteral("bump-test"), {"--json", "--gas", "50"});
    QVERIFY2(bench.Drive(90000), bench.Tail().constData());
    QCOMPARE(bench.cli.exitCode(), 1);
    const QJsonObject result = bench.Result();
    QCOMPARE(result.value("procedure").toString(), QStringLiteral("function_test"));
    QVERIFY(result.value("verdict").toString().contains(QStringLiteral("ПОРОГ 1 (10")));
    QVERIFY(result.value("verdict").toString().contains(QStringLiteral("не сработал")));
    // A function test must leave the detector's adjustment alone. This is checked on both sides:
    // in what the program reports and in what the simulator received.
    QVERIFY(result.value("corrections").toArray().isEmpty());
    QVERIFY(!bench.sim.Log().contains(QStringLiteral("корректировка")));
}

void CliProcedureTest::abortAtEachStep_data()
{
    QTest::addColumn<QString>("at"); // the instruction "прервать" answers
    QTest::addColumn<QString>("lastStep");
    // How many corrections were already sent when the operator stopped. Stopping at a proposal
    // means that correction is not sent, so the zero proposal still counts 0; the span steps count
    // 1, and the gas removal comes after both.
    QTest::addColumn<int>("corrections");
    QTest::newRow("zero gas") << "нулевой газ"
                              << "zero_gas" << 0;
    QTest::newRow("zero proposed") << "корректировку нуля"
                                   << "zero_correction" << 0;
    QTest::newRow("span gas") << "поверочный газ"
                              << "span_gas" << 1;
    QTest::newRow("span proposed") << "корректировку чувствительности"
                                   << "span_correction" << 1;
    QTest::newRow("gas removal") << "снимите газ"
                                 << "gas_removal" << 2;
}

void CliProcedureTest::abortAtEachStep()
{
    QFETCH(QString, at);
    QFETCH(QString, lastStep);
    QFETCH(int, corrections);
    Bench bench;
    bench.Settings({});
    QVERIFY(bench.StartSim({"--t90", "1", "--zero-offset", "1.5"}));
    bench.answer = [&](const QString& instruction, int) {
        // This test comes before Usual, so in the rows stopped at a gas instruction the
        // simulator's gas is not switched. False keeps Drive from adding an Enter after the word
        // already written.
        if (instruction.contains(at)) {
            bench.cli.write("прервать\n");
            return false;
        }
        return bench.Usual(instruction);
    };
    bench.Start(QStringLiteral("calibrate"), {"--json", "--gas", "50"});
    QVERIFY2(bench.Drive(90000), bench.Tail().constData());
    QCOMPARE(bench.cli.exitCode(), 1);
    const QJsonObject result = bench.Result();
    QVERIFY2(result.value("outcome").toString() == QStringLiteral("interrupted"),
             bench.Tail().constData());
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("прервано: прервано оператором"));
    QCOMPARE(result.value("last_step").toString(), lastStep);
    QCOMPARE(result.value("corrections").toArray().size(), corrections);
    // Register was not called, so the program made this register itself. An aborted run must still
    // leave one record there, with the same outcome and last step as the JSON.
    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(bench.data).reg;
    const std::vector<ProcedureEntry> procedures = Procedures(*reg);
    QCOMPARE(procedures.size(), std::size_t(1));
    QCOMPARE(procedures[0].outcome, QStringLiteral("interrupted"));
    QCOMPARE(procedures[0].lastStep, lastStep);
}

void CliProcedureTest::portLostMidStep()
{
    Bench bench;
    bench.Settings({});
    QVERIFY(bench.StartSim({"--t90", "1"}));
    bench.answer = [&](const QString& instruction, int) {
        if (instruction.contains(QStringLiteral("поверочный газ"))) {
            bench.Command(QStringLiteral("gas 50"));
            bench.cli.write("\n");
            // qWait keeps the event loop running, so the Enter buffered by write actually leaves
            // for the program; a plain sleep would hold it back. After half of a 1 s t90 the
            // reading is still climbing, so the loss falls inside the span step.
            QTest::qWait(500);
            bench.sim.Stop(); // the line goes away while the gas is followed
            return false;
        }
        return bench.Usual(instruction);
    };
    bench.Start(QStringLiteral("calibrate"), {"--json", "--gas", "50"});
    QVERIFY2(bench.Drive(60000), bench.Tail().constData());
    // Either exit status is accepted. What must hold is that the run is recorded as interrupted at
    // span_gas.
    QVERIFY2(bench.cli.exitCode() == 3 || bench.cli.exitCode() == 1, bench.Tail().constData());
    const QJsonObject result = bench.Result();
    QCOMPARE(result.value("outcome").toString(), QStringLiteral("interrupted"));
    QCOMPARE(result.value("last_step").toString(), QStringLiteral("span_gas"));
    QVERIFY(result.value("verdict").toString().startsWith(QStringLiteral("прервано")));
}

void CliProcedureTest::killedAndStartedAgain()
{
    Bench bench;
    bench.Settings({});
    QVERIFY(bench.StartSim({"--t90", "1", "--zero-offset", "1.5"}));
    bench.answer = [&](const QString& instruction, int) {
        if (instruction.contains(QStringLiteral("корректировку нуля"))) {
            bench.cli.kill(); // SIGKILL: nothing of the program runs after it
            return false;
        }
        return bench.Usual(instruction);
    };
    bench.Start(QStringLiteral("calibrate"), {"--gas", "50"});
    QVERIFY(bench.Drive(60000));
    // QProcess reports a process ended by a signal as CrashExit, so this confirms that the kill
    // took effect and the run did not finish by itself.
    QCOMPARE(bench.cli.exitStatus(), QProcess::CrashExit);
    {
        // The inner scope closes the register before the program is started on the same folder
        // again.
        std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(bench.data).reg;
        const std::vector<ProcedureEntry> procedures = Procedures(*reg);
        QCOMPARE(procedures.size(), std::size_t(1));
        QVERIFY(!procedures[0].ended.isValid()); // started, and no end
    }
    // The next start records it as interrupted, says so, and goes on with its own.
    bench.err.clear();
    // Aborts at the first instruction, since the second run matters only for what it does on
    // starting. With err cleared, the message checked below can come only from this run.
    bench.answer = [&](const QString&, int) {
        bench.cli.write("прервать\n");
        return false;
    };
    bench.Start(QStringLiteral("calibrate"), {"--gas", "50"});
    QVERIFY(bench.Drive(60000));
    QVERIFY2(bench.err.contains(QStringLiteral("не была завершена: записана как «прервано», "
                                               "последний шаг zero_correction")),
             bench.Tail().constData());
    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(bench.data).reg;
    const std::vector<ProcedureEntry> procedures = Procedures(*reg);
    QCOMPARE(procedures.size(), std::size_t(2));
    // Entry 0 is the killed run. Its verdict says the program ended during the procedure, which
    // sets it apart from a run stopped by the operator, and its last step is the one at which the
    // kill came.
    QCOMPARE(procedures[0].outcome, QStringLiteral("interrupted"));
    QCOMPARE(procedures[0].verdict,
             QStringLiteral("прервано: программа завершилась во время процедуры"));
    QCOMPARE(procedures[0].lastStep, QStringLiteral("zero_correction"));
}

QTEST_GUILESS_MAIN(CliProcedureTest)
#include "tst_cli_procedure.moc"
