// The visit report from a register: each detector's row from the events of the visit and what it
// saw, the summary, and the PDF (read back with pdftotext) and CSV it is written as.

#include "register/procedure_events.h"
#include "register/site_profile.h"
#include "report/visit_report.h"
#include "report/visit_report_pdf.h"
#include "tests/register/register_rig.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

using namespace olvenor;
using olvenor::test::RegisterRig;

namespace {

// The expected strings hang on this locale: it turns a reading of 1.5 into "1,5".
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

// The status and the time of the last answer are filled in even when answering is false, since the
// row of a silent detector still quotes its last reading.
VisitSighting Seen(int address, bool answering, double concentration = 1.5)
{
    VisitSighting seen;
    seen.address = address;
    seen.answering = answering;
    seen.concentration = concentration;
    seen.status = QStringLiteral("НОРМА");
    seen.lastAnswer = QDateTime(QDate(2026, 3, 2), QTime(10, 5));
    return seen;
}

// Returns an empty string on any failure here, which the caller turns into a failed test by
// checking the text first. The text comes back with single spaces, so a phrase can be searched for
// wherever the page broke it.
QString PdfText(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open() || file.write(pdf) != pdf.size())
        return {};
    // Closing flushes the buffered bytes before pdftotext reads the file by name. The file itself
    // stays on disk until the object goes out of scope, after the process is done.
    file.close();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {file.fileName(), QStringLiteral("-")});
    // Also false when pdftotext could not be started at all.
    if (!text.waitForFinished(10000))
        return {};
    // Line breaks and form feeds count as white space too, so a cell wrapped over two lines or a
    // page change becomes one space.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return QString::fromUtf8(text.readAllStandardOutput()).replace(spaces, QStringLiteral(" "));
}

// A register with a site of n detectors ("Т-1"...), its profile (7 and 11, checksum 5C81E037)
// and a visit begun.
struct VisitRig {
    RegisterRig rig;
    VisitEntry visit;
    // Register ids by address, kept because Procedure names its detector by id.
    std::map<int, QString> ids;

    explicit VisitRig(int detectors)
    {
        for (int address = 1; address <= detectors; ++address)
            ids[address] = rig.Add(address, QStringLiteral("Т-%1").arg(address));
        SiteProfile profile;
        profile.thresholds = ThresholdPair{7, 11};
        profile.checksum = QStringLiteral("5C81E037");
        EventPlace site;
        site.site = rig.site;
        rig.Write(MakeEvent(EventKind::SiteProfileSet, rig.author, rig.Tick(), site,
                            ProfileData(profile)));
        const RegisterEvent start =
            VisitStartEvent(rig.site, rig.line, {"ООО «Тепло»", "Петров", QDate(2026, 3, 2)},
                            rig.author, rig.Tick());
        rig.Write(start);
        // The entry is put together by hand from the event just written. Its id and start time
        // must be those of the event; the start time is the lower bound of what the report takes
        // in.
        visit.id = start.id;
        visit.site = rig.site;
        visit.line = rig.line;
        visit.start = {"ООО «Тепло»", "Петров", QDate(2026, 3, 2)};
        visit.started = start.time;
    }

    // The detector's settings as a check reads them.
    void Checked(int address, double threshold1, const QString& checksum = "5C81E037")
    {
        // The second threshold is the profile's own 11 each time, so only threshold1 or the
        // checksum can give a deviation.
        rig.Write(rig.Event(EventKind::ThresholdsRead, address,
                            {{"threshold1", threshold1}, {"threshold2", 11}}));
        rig.Write(rig.Event(EventKind::ChecksumRead, address, {{"checksum", checksum}}));
    }

    // As the procedure records its end: about the detector it ran on.
    void Procedure(int address, bool passed, const QString& certificate)
    {
        RegisterEvent ended =
            rig.Event(EventKind::ProcedureEnded, address,
                      {{"procedure", NewRegisterId()},
                       {"procedure_kind", "calibration"},
                       {"certificate", certificate},
                       {"verdict", passed ? "годен" : "не годен: ноль вне допуска"},
                       {"outcome", passed ? "passed" : "failed"},
                       {"calibration", true},
                       {"passed", passed}});
        // The address must be one the constructor added: operator[] on the map would put in an
        // empty id for any other.
        ended.detector = ids[address];
        rig.Write(ended);
    }

    VisitReport Report(const std::vector<VisitSighting>& seen)
    {
        // The visit ends at the moment of this call, so events have to be written before it. A
        // second call moves the end and takes in whatever came between.
        visit.ended = rig.Tick();
        return BuildVisitReport(*rig.reg, visit, seen, QDate(2026, 3, 2), kRussian);
    }
};

} // namespace

// Each test builds its own VisitRig, so nothing written to one register reaches another test.
class VisitReportTest : public QObject {
    Q_OBJECT

private slots:
    void eachDetectorsRowAndTheSummary();
    void onlyWhatTheVisitDid();
    void pdfHoldsEveryRowOnNumberedPages();
    void csvIsSafeInASpreadsheet();
};

// One detector for each outcome: 1 passes, 2 has a wrong threshold, 3 is silent, 4 refused a
// write, 5 was never checked, 6 failed its calibration.
void VisitReportTest::eachDetectorsRowAndTheSummary()
{
    VisitRig visit(6);
    visit.Checked(1, 7);
    visit.Procedure(1, true, QStringLiteral("К-20260302-1A2B3C4D"));
    visit.Checked(2, 9);
    visit.Checked(4, 7);
    visit.Checked(6, 7);
    visit.Procedure(6, false, QStringLiteral("К-20260302-5E6F7A8B"));
    // The refusal is in the sighting, not in the register. Its opening words "запись порогов: " do
    // not reach the report: the row shows the rest after "не записано: ".
    VisitSighting refused = Seen(4, true);
    refused.failures << QStringLiteral("запись порогов: ПОРОГ2: отказ датчика: 04 (отказ "
                                       "устройства)");
    const VisitReport report = visit.Report(
        {Seen(1, true), Seen(2, true), Seen(3, false), refused, Seen(5, true), Seen(6, true)});

    // A failed comparison returns from the test, so the rows indexed below are there.
    QCOMPARE(report.rows.size(), 6u);
    const VisitReportRow& passed = report.rows[0];
    QCOMPARE(passed.tag, QStringLiteral("Т-1"));
    QCOMPARE(passed.reading, QStringLiteral("1,5 %НКПР, НОРМА"));
    // The 7, 11 and 5C81E037 read by Checked are the profile's, so nothing is left to report.
    QCOMPARE(passed.deviations, QStringList());
    QCOMPARE(passed.verdicts, QStringList{"годен"});
    QCOMPARE(passed.certificates, QStringList{"К-20260302-1A2B3C4D"});
    QCOMPARE(RowVerdict(passed), QStringLiteral("без замечаний"));
    QCOMPARE(report.rows[1].deviations, QStringList{"ПОРОГ1 9 вместо 7"});
    QCOMPARE(RowVerdict(report.rows[1]), QStringLiteral("есть замечания"));
    QCOMPARE(report.rows[2].reading,
             QStringLiteral("нет ответа; последний ответ в 10:05:00: 1,5 %НКПР, НОРМА"));
    // Detector 3 was not checked either, but having no answer comes first: it counts as not
    // answering and not as unchecked.
    QCOMPARE(RowVerdict(report.rows[2]), QStringLiteral("нет ответа"));
    QCOMPARE(report.rows[3].thresholdsWritten,
             QStringList{"не записано: ПОРОГ2: отказ датчика: 04 (отказ устройства)"});
    // The thresholds read from detector 4 match the profile, so the refused write alone makes the
    // remark.
    QCOMPARE(RowVerdict(report.rows[3]), QStringLiteral("есть замечания"));
    // Answering, nothing wrong seen, but never checked: not a pass.
    QCOMPARE(report.rows[4].deviations, QStringList{"не проверен по профилю"});
    QCOMPARE(RowVerdict(report.rows[4]), QStringLiteral("не проверен"));
    // A failed procedure is no pass, whatever else.
    QCOMPARE(RowVerdict(report.rows[5]), QStringLiteral("есть замечания"));

    const VisitReportSummary& summary = report.summary;
    // Each detector falls under one verdict: 1 passed, 3 failed (2, 4 and 6), 1 silent (3) and 1
    // unchecked (5) make 6. Overdue is counted apart from these, and the failed calibration of
    // detector 6 leaves it among the five.
    QCOMPARE(summary.seen, 6);
    QCOMPARE(summary.passed, 1);
    QCOMPARE(summary.failed, 3);
    QCOMPARE(summary.notAnswering, 1);
    QCOMPARE(summary.unchecked, 1);
    // The passed calibration counts from today; the others have none on record.
    QCOMPARE(summary.overdue, 5);
    // Six months on from 02.03.2026.
    QCOMPARE(passed.nextDue, QStringLiteral("02.09.2026 (в срок)"));
    QVERIFY(report.profile.contains(QStringLiteral("ПОРОГ1 7, ПОРОГ2 11 %НКПР")));
    QCOMPARE(report.siteName, QStringLiteral("Котельная №3"));
}

void VisitReportTest::onlyWhatTheVisitDid()
{
    VisitRig visit(1);
    // Found and set right before the visit: not the visit's.
    visit.rig.Write(
        visit.rig.Event(EventKind::ThresholdWritten, 1, {{"threshold", 1}, {"value", 7}}));
    // Only the start in the entry moves, past the write above; the start event in the register
    // stays as it was.
    VisitEntry later = visit.visit;
    later.started = visit.rig.Tick(10);
    visit.visit = later;
    visit.Checked(1, 9);
    const VisitReport report = visit.Report({Seen(1, true)});
    // The write of 7 would be listed here if the start did not cut it off.
    QCOMPARE(report.rows.front().thresholdsWritten, QStringList());
    QCOMPARE(report.rows.front().deviations, QStringList{"ПОРОГ1 9 вместо 7"});
    // After its end: not the visit's either.
    visit.Checked(1, 7);
    // Built directly, because Report would set a new end and take the last check in. That check
    // read 7, which matches the profile, so the deviation would be gone.
    QCOMPARE(
        BuildVisitReport(*visit.rig.reg, visit.visit, {Seen(1, true)}, QDate(2026, 3, 2), kRussian)
            .rows.front()
            .deviations,
        QStringList{"ПОРОГ1 9 вместо 7"});
}

void VisitReportTest::pdfHoldsEveryRowOnNumberedPages()
{
    VisitRig visit(40);
    std::vector<VisitSighting> seen;
    for (int address = 1; address <= 40; ++address) {
        // Detector 17 reads 9 instead of 7 and detector 23 is silent, which leaves 38 of the 40
        // without remarks.
        visit.Checked(address, address == 17 ? 9 : 7);
        seen.push_back(Seen(address, address != 23));
    }
    const VisitReport report = visit.Report(seen);
    QString error;
    const QByteArray pdf = VisitReportPdf(report, &error);
    QVERIFY2(!pdf.isEmpty(), qPrintable(error));
    QVERIFY(pdf.startsWith("%PDF"));
    const QString text = PdfText(pdf);
    QVERIFY(!text.isEmpty());
    // The spaces around the tag matter: without them "Т-1" would be found in "Т-10" or "Т-17" even
    // with its own row lost.
    for (int address = 1; address <= 40; ++address)
        QVERIFY2(text.contains(QStringLiteral(" Т-%1 ").arg(address)), qPrintable(text));
    static const QRegularExpression pages(QStringLiteral("стр\\. 1 из (\\d+)"));
    const QRegularExpressionMatch match = pages.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    // The total is taken from the first page's footer and then looked for as the number of the
    // last page, so the count and the numbering have to agree without fixing how many rows fit on
    // a page.
    const int count = match.captured(1).toInt();
    QVERIFY(count >= 2);
    QVERIFY(text.contains(QStringLiteral("стр. %1 из %1").arg(count)));
    for (const QString& line :
         {QStringLiteral("Датчиков осмотрено 40"), QStringLiteral("Без замечаний 38"),
          QStringLiteral("С замечаниями 1"), QStringLiteral("Не отвечают 1"),
          QStringLiteral("ООО «Тепло»"), QStringLiteral("ПОРОГ1 9 вместо 7")})
        QVERIFY2(text.contains(line), qPrintable(line));
}

void VisitReportTest::csvIsSafeInASpreadsheet()
{
    VisitRig visit(1);
    // A tag that a spreadsheet would take for a formula, with quotes that the CSV has to escape as
    // well.
    visit.rig.Add(2, QStringLiteral("=HYPERLINK(\"http://x\")"));
    const VisitReport report = visit.Report({Seen(1, true), Seen(2, true)});
    const QByteArray csv = VisitReportCsv(report);
    // The UTF-8 byte order mark, by which Excel knows the encoding; without it the Cyrillic may be
    // read in a local code page.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(csv);
    // The apostrophe before the equals sign makes the cell text. The inner quotes are doubled and
    // the field is quoted, and the leading line break ties the match to the start of a row.
    QVERIFY2(text.contains(QStringLiteral("\r\n2;\"'=HYPERLINK(\"\"http://x\"\")\";")),
             qPrintable(text));
    // With a semicolon between fields, the decimal comma in "1,5" needs no quotes.
    QVERIFY(text.contains(QStringLiteral("\r\n1;Т-1;;1,5 %НКПР, НОРМА;")));
    QVERIFY(text.contains(QStringLiteral("\r\nДатчиков осмотрено;2\r\n")));
    // The date stands year first, so the names sort by day.
    QCOMPARE(VisitReportName(report), QStringLiteral("визит-2026-03-02-Котельная №3.pdf"));
}

QTEST_MAIN(VisitReportTest)
#include "tst_visit_report.moc"
