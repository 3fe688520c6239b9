// olvenor-cli and the detector register: what the register's commands print and how they end,
// and what the detector commands leave in it, run as the program against olvenor-sim.

#include "cli_rig.h"

#include "register/detector_register.h"
#include "register/register_ids.h"
#include "register/register_schema.h"
#include "testing/simulator_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using namespace olvenor;
using olvenor::testing::SimulatorProcess;

namespace {

// Open() files the site and line under these names, and the tests pass the same text as --site and
// --line. The expected outputs spell the names out again, so a change here must be made there too.
const QString kSite = QStringLiteral("Котельная №3");
const QString kLine = QStringLiteral("Линия 1");

// A data folder whose register the test fills as the window would.
struct DataFolder {
    // Declared before path, whose initialiser calls dir.filePath(): members are built in the order
    // they are declared.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("data"));
    EventAuthor author{QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                       QStringLiteral("olvenor 1.0")};
    // Ids, not names. Both are empty until Open() has run, so a test that asks the register for
    // data.line needs an Add() first.
    QString site;
    QString line;

    // Fills the register through its own code and not through the program, so the setup does not
    // lean on the commands under test. Runs again for each Add().
    std::unique_ptr<DetectorRegister> Open()
    {
        std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(path).reg;
        // A fixed offset of 3 * 3600 = 10800 seconds, UTC+3, keeps the stored times the same in
        // whatever time zone the tests run.
        const QDateTime named = QDateTime(QDate(2025, 1, 1), QTime(9, 0), QTimeZone(3 * 3600));
        site = reg->NameSite(kSite, author, named).id;
        line = reg->NameLine(site, kLine, author, named).id;
        return reg;
    }

    // A detector at the address, with its tag, calibrated (a span correction) on `calibrated`
    // or never.
    void Add(int address, const QString& tag, const QDate& calibrated = {})
    {
        // Held for this call only, so the test has let go of the register before it starts the
        // program on the same folder.
        std::unique_ptr<DetectorRegister> reg = Open();
        EventPlace place;
        place.site = site;
        place.line = line;
        place.address = address;
        const QDateTime added = QDateTime(QDate(2025, 1, 2), QTime(9, 0), QTimeZone(3 * 3600));
        QVERIFY(!reg->Write(MakeEvent(EventKind::DetectorAdded, author, added, place,
                                      {{"tag", tag}, {"location", "щит 2"}}))
                     .fault);
        // A default QDate is invalid, so Add(6, tag) writes no correction and the detector stays
        // uncalibrated.
        if (calibrated.isValid())
            QVERIFY(!reg->Write(MakeEvent(EventKind::SpanCorrection, author,
                                          QDateTime(calibrated, QTime(10, 0), QTimeZone(3 * 3600)),
                                          place, {{"sent", 42.8}}))
                         .fault);
    }

    QStringList Cli(QStringList arguments) const
    {
        return QStringList{"--data-dir", path} + arguments;
    }
};

// Takes the output as one JSON object per line. A line that does not parse still adds an empty
// object, so the size counts printed lines, and the fields of such a line read as 0 or an empty
// string.
QList<QJsonObject> JsonLines(const QString& out)
{
    QList<QJsonObject> objects;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

} // namespace

class CliRegister : public QObject {
    Q_OBJECT

private slots:
    void listsTheDetectors_data();
    void listsTheDetectors();
    void showsOneDetectorsCard();
    void dueListsAndExitsByWhatIsOverdue_data();
    void dueListsAndExitsByWhatIsOverdue();
    void importsAnotherFolderOnce();
    void faultsOfTheRegister_data();
    void faultsOfTheRegister();
    void detectorCommandsAreRecorded();
    void aChangeTheRegisterDoesNotTakeEndsWithFour();
};

void CliRegister::listsTheDetectors_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("first");

    // The two dates in this line are samples that the test replaces; the CSV row checks the header
    // alone. An empty format stands for text, and the test branches on that.
    QTest::newRow("text") << QStringList{}
                          << "адрес 5 «Котельная, ввод 2» — Котельная №3 / Линия 1; место: щит "
                             "2; калибровка 10.02.2026 (чувствительность 42,8); срок 10.08.2026 "
                             "(в срок)";
    QTest::newRow("CSV") << QStringList{"--csv"}
                         << "site,line,address,tag,location,serial,gas,installed,"
                            "last_calibration,last_calibration_result,calibrated,due,due_status,"
                            "interval_months,checksum,checksum_changed,threshold1,threshold2,"
                            "flags,id";
}

void CliRegister::listsTheDetectors()
{
    QFETCH(QStringList, format);
    QFETCH(QString, first);
    DataFolder data;
    data.Add(5, QStringLiteral("Котельная, ввод 2"), QDate::currentDate().addMonths(-1));
    data.Add(6, QStringLiteral("Котельная, ввод 3"));
    // The dates of the text row follow today's.
    first.replace(QStringLiteral("10.02.2026"),
                  QDate::currentDate().addMonths(-1).toString(QStringLiteral("dd.MM.yyyy")));
    // Run on 10 March 2026, the calibration falls on 10.02.2026 and is due six months after it, on
    // 10.08.2026: five months from the day of the run.
    first.replace(QStringLiteral("10.08.2026"),
                  QDate::currentDate().addMonths(5).toString(QStringLiteral("dd.MM.yyyy")));
    const CliResult result =
        RunCli(data.Cli(format + QStringList{"register", "list"}), QStringLiteral("ru_RU.UTF-8"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two detectors give two lines of text; CSV puts its header above them and has three. A
    // mismatch ends the test here, before lines.at(1) is read.
    QCOMPARE(lines.size(), format.isEmpty() ? 2 : 3);
    QCOMPARE(lines.first(), first);
    if (format.isEmpty())
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("НЕТ КАЛИБРОВКИ")), qPrintable(lines.at(1)));

    const CliResult json = RunCli(data.Cli({"--json", "register", "list"}));
    const QList<QJsonObject> objects = JsonLines(json.out);
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects.at(0).value("address").toInt(), 5);
    QCOMPARE(objects.at(0).value("due_status").toString(), QStringLiteral("current"));
    QCOMPARE(objects.at(1).value("flags").toArray().first().toString(),
             QStringLiteral("never_calibrated"));
}

void CliRegister::showsOneDetectorsCard()
{
    DataFolder data;
    // The date can be fixed, as nothing checked in this test depends on how far off the due date
    // is.
    data.Add(5, QStringLiteral("Насосная"), QDate(2026, 1, 10));
    data.Add(6, QStringLiteral("Насосная"));
    const CliResult byAddress = RunCli(data.Cli(
        {"--json", "register", "show", "--site", kSite, "--line", kLine, "--address", "5"}));
    QVERIFY2(byAddress.exitCode == 0, qPrintable(byAddress.err));
    const QList<QJsonObject> card = JsonLines(byAddress.out);
    QCOMPARE(card.size(), 3); // the detector, then its span correction and its being added
    QCOMPARE(card.at(0).value("record").toString(), QStringLiteral("detector"));
    // History comes newest first: the correction of 10 January 2026 stands before the adding of 2
    // January 2025.
    QCOMPARE(card.at(1).value("kind").toString(), QStringLiteral("span_correction"));
    QCOMPARE(card.at(1).value("technician").toString(), QStringLiteral("Иванов"));
    QCOMPARE(card.at(2).value("kind").toString(), QStringLiteral("detector_added"));

    // One tag, two detectors: neither card is shown for the other.
    const CliResult byTag = RunCli(data.Cli({"register", "show", "насосная"}));
    // The tag is typed in lower case and still matches both detectors. With no single answer the
    // command prints nothing to stdout and gives the addresses to choose from on stderr.
    QCOMPARE(byTag.exitCode, 1);
    QCOMPARE(byTag.out, QString());
    QVERIFY2(byTag.err.contains(QStringLiteral("несколько")) &&
                 byTag.err.contains(QStringLiteral("адрес 5")) &&
                 byTag.err.contains(QStringLiteral("адрес 6")),
             qPrintable(byTag.err));
    const CliResult missing = RunCli(data.Cli({"register", "show", "--address", "9"}));
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(QStringLiteral("датчика с адресом 9 нет в реестре")));
    const CliResult unknownSite =
        RunCli(data.Cli({"register", "list", "--site", QStringLiteral("Склад")}));
    QCOMPARE(unknownSite.exitCode, 1);
    QVERIFY2(unknownSite.err.contains(QStringLiteral("объекта «Склад» нет в реестре; есть: "
                                                     "«Котельная №3»")),
             qPrintable(unknownSite.err));
}

void CliRegister::dueListsAndExitsByWhatIsOverdue_data()
{
    QTest::addColumn<int>("monthsAgo"); // of the one calibration
    QTest::addColumn<QStringList>("within");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("exitCode");

    // The interval is six months and the test adds a week. One month ago leaves about five months,
    // so nothing is listed. Six months ago leaves about 7 days, inside the 40 asked for: listed,
    // but exit code 0. Seven months ago is some three weeks past: listed, with exit code 1. The
    // code follows what is overdue, not what is listed.
    QTest::newRow("in time") << 1 << QStringList{} << 0 << 0;
    QTest::newRow("due within 30 days") << 6 << QStringList{"--within", "40"} << 1 << 0;
    QTest::newRow("overdue") << 7 << QStringList{} << 1 << 1;
}

void CliRegister::dueListsAndExitsByWhatIsOverdue()
{
    QFETCH(int, monthsAgo);
    QFETCH(QStringList, within);
    QFETCH(int, listed);
    QFETCH(int, exitCode);
    DataFolder data;
    // Six months on is due in the next days: a week is added to the calibration's age.
    data.Add(5, QStringLiteral("Т-5"), QDate::currentDate().addMonths(-monthsAgo).addDays(7));
    const CliResult result = RunCli(data.Cli(QStringList{"--json", "due"} + within));
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(JsonLines(result.out).size(), listed);

    data.Add(6, QStringLiteral("Т-6")); // nothing on record: due at once
    // Runs after each row, so even "in time", which ended with 0, now ends with 1: a detector
    // without a calibration counts as overdue.
    const CliResult never = RunCli(data.Cli({"due"}));
    QCOMPARE(never.exitCode, 1);
    QVERIFY(never.out.contains(QStringLiteral("«Т-6»")));
}

void CliRegister::importsAnotherFolderOnce()
{
    DataFolder field;
    field.Add(5, QStringLiteral("Т-5"), QDate(2026, 1, 10));
    DataFolder office;
    office.Add(7, QStringLiteral("Т-7"));
    const CliResult first = RunCli(office.Cli({"--json", "register", "import", field.path}));
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    const QJsonObject counts = JsonLines(first.out).first();
    // The office folder already has a site and a line with the same names and times, yet all four
    // events of the field folder count as added: events are not matched by their wording.
    QCOMPARE(counts.value("added").toInt(), 4); // site, line, detector, correction
    const CliResult again = RunCli(office.Cli({"--json", "register", "import", field.path}));
    // The same four events are recognised and none is added twice, so an import can be repeated.
    QCOMPARE(JsonLines(again.out).first().value("added").toInt(), 0);
    QCOMPARE(JsonLines(again.out).first().value("known").toInt(), 4);
    const CliResult list = RunCli(office.Cli({"--json", "register", "list"}));
    QCOMPARE(JsonLines(list.out).size(), 2);

    // A folder that holds no register is refused, and so said.
    QTemporaryDir empty;
    const CliResult refused = RunCli(office.Cli({"register", "import", empty.path()}));
    // Exit code 1, not the 4 of faultsOfTheRegister(): the folder to import from lacks a register,
    // while the office's own is in order.
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("импорт не выполнен")) &&
                 refused.err.contains(empty.path()),
             qPrintable(refused.err));
}

void CliRegister::faultsOfTheRegister_data()
{
    QTest::addColumn<QByteArray>("file"); // in the register's place; empty: none
    QTest::addColumn<QString>("message");

    QTest::newRow("no register") << QByteArray() << "файл не найден";
    QTest::newRow("not a database")
        << QByteArray("just text\n").repeated(50) << "файл не является базой данных реестра";
}

void CliRegister::faultsOfTheRegister()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    if (!file.isEmpty()) {
        // RegisterPath() names the file the program will look for. This QFile closes at the end of
        // the block, which flushes it before the first command runs.
        QFile place(RegisterPath(dir.path()));
        QVERIFY(place.open(QIODevice::WriteOnly) && place.write(file) == file.size());
    }
    for (const QStringList& command :
         {QStringList{"register", "list"}, QStringList{"due"}, QStringList{"register", "export"}}) {
        const CliResult result = RunCli(QStringList{"--data-dir", dir.path()} + command);
        // due already uses 0 and 1 for what it finds, so a register that cannot be read needs a
        // code of its own.
        QCOMPARE(result.exitCode, 4); // never read as "nothing due"
        QVERIFY2(result.err.contains(RegisterPath(dir.path())) && result.err.contains(message),
                 qPrintable(result.err));
    }
}

void CliRegister::detectorCommandsAreRecorded()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--bus", "5,7", "--concentration", "40", "--checksum", "7=12AB00FF"}),
             qPrintable(sim.Failure()));
    DataFolder data;
    data.Add(5, QStringLiteral("Котельная, ввод 2"));
    // Петров here and Иванов in the setup: the author of a history entry then tells whether the
    // program or the setup wrote it.
    const auto run = [&](const QStringList& arguments) {
        return RunCli(data.Cli(QStringList{"--port", sim.Port(), "--site", kSite, "--line", kLine,
                                           "--technician", "Петров"} +
                               arguments));
    };
    // The order matters: the history checked at the end lists these steps backwards, and the zero
    // has to follow the span to become the last calibration kind. The first checksum reading of
    // address 5 is what the later one is compared with.
    for (const QStringList& command : {QStringList{"--address", "5", "span", "42.8"},
                                       {"--address", "5", "zero", "0"},
                                       {"--address", "5", "set-threshold", "1", "10"},
                                       {"--address", "5", "checksum"},
                                       {"--address", "7", "checksum"}}) {
        const CliResult result = run(command);
        QVERIFY2(result.exitCode == 0, qPrintable(command.join(' ') + ": " + result.err));
    }
    // The simulator's firmware of detector 5 changes: the next read says so.
    sim.Stop();
    SimulatorProcess changed(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY(changed.Start({"--bus", "5", "--checksum", "5=0BADF00D"}));
    const CliResult reread =
        RunCli(data.Cli({"--port", changed.Port(), "--site", kSite, "--line", kLine, "--technician",
                         "Петров", "--address", "5", "checksum"}));
    // A changed checksum is told on stderr and is no failure, so the exit code stays 0. The old
    // value is the simulator's default, since the first run set a checksum for address 7 alone.
    QCOMPARE(reread.exitCode, 0);
    QVERIFY2(reread.err.contains(QStringLiteral("контрольная сумма ПО изменилась: была 5C81E037, "
                                                "теперь 0BADF00D")),
             qPrintable(reread.err));

    std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(data.path).reg;
    const DetectorState five = reg->DetectorsAt(data.line, 5).front();
    QCOMPARE(five.threshold1, 10.0);
    // The zero came last and gives the kind, but it does not clear the calibration date. The setup
    // added the detector without a calibration, so that date can only stem from the commands
    // above.
    QCOMPARE(five.lastCalibrationKind, QStringLiteral("zero_correction"));
    QVERIFY(five.calibrated.isValid()); // from the span
    QCOMPARE(five.checksum, QStringLiteral("0BADF00D"));
    QVERIFY(five.checksumChanged);
    QStringList kinds;
    for (const HistoryEntry& entry : reg->History(five.id)) {
        kinds << entry.event.kind;
        if (entry.event.Kind() != EventKind::DetectorAdded)
            QCOMPARE(entry.event.author.technician, QStringLiteral("Петров"));
    }
    // Newest first. set-threshold leaves two events, the write and then a reading of the
    // thresholds; the other four commands on detector 5 leave one each. That makes six above its
    // adding.
    QCOMPARE(kinds,
             (QStringList{"checksum_read", "checksum_read", "thresholds_read", "threshold_written",
                          "zero_correction", "span_correction", "detector_added"}));
    // Address 7 is not in the register: its reading is the site's line's, for no detector yet.
    QVERIFY(reg->DetectorsAt(data.line, 7).empty());
}

void CliRegister::aChangeTheRegisterDoesNotTakeEndsWithFour()
{
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--concentration", "40"}), qPrintable(sim.Failure()));
    QTemporaryDir dir;
    QFile place(RegisterPath(dir.path()));
    QVERIFY(place.open(QIODevice::WriteOnly) && place.write(QByteArray(4096, 'x')) == 4096);
    // QFile buffers, and place lives until the end of the test: without this close the program
    // could find the file still empty.
    place.close();
    const CliResult result =
        RunCli({"--data-dir", dir.path(), "--port", sim.Port(), "set-threshold", "2", "20"});
    // The code reports the record, not the detector: 4 although the threshold was set.
    QCOMPARE(result.exitCode, 4);
    // The detector did it: its output says so, and the record's failure is told.
    QVERIFY(result.out.contains(QStringLiteral("порог 2 20")));
    QVERIFY2(result.err.contains(RegisterPath(dir.path())), qPrintable(result.err));
    // The simulator is a process of its own, so the test waits for two received frames in its log
    // before it looks at them.
    QVERIFY(sim.WaitForLog(QStringLiteral(" <- "), 2));
    // A Modbus write of several registers (function 10 hex) to address 01, which is used as no
    // --address was given: from register 0020, 3 registers, so 06 bytes. Only this start is
    // compared; the rest of the frame is left open.
    QVERIFY2(sim.ReceivedFrameStartingWith(QStringLiteral("01 10 00 20 00 03 06 00 04")),
             qPrintable(sim.Received().join(QLatin1Char('\n'))));
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CliRegister)
#include "tst_cli_register.moc"
