/*
 * Runs the calibration window on a real register in a temporary folder: events written through the
 * service must turn up as rows, and a row must come out as a PDF certificate or in a CSV export. A
 * Rig is declared before the window, so the service outlives the window that refers to it. Writing
 * and loading finish later, so the helpers wait for the Written and Loaded signals before a test
 * looks at the rows. New records come in at the top and shift the others, which is why a record is
 * followed by its id rather than its row.
 */
#include "app/service_record/calibration_window.h"
#include "record/calibration_store.h"
#include "register/register_ids.h"
#include "register/register_schema.h"
#include "register/register_service.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace olvenor;

namespace {

// A register in a fresh folder, with a site, a line and a detector at address 1.
struct Rig {
    // Declared before the service, which takes its path: members are destroyed in reverse order,
    // so the service goes before the folder is removed.
    QTemporaryDir dir;
    RegisterService service{dir.path()};
    EventAuthor author{QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                       QStringLiteral("olvenor 1.0")};
    EventPlace place;

    Rig()
    {
        // The line's id is made from the site's, so the site has to be set first.
        place.site = SiteId(QStringLiteral("Котельная №3"));
        place.line = LineId(place.site, QStringLiteral("Линия 1"));
        place.address = 1;
        place.port = QStringLiteral("COM1");
        place.device = QStringLiteral("/dev/ttyUSB0");
        // The site and the line are named without a detector address; the detector's own event
        // below uses the full place.
        EventPlace site = place;
        site.address.reset();
        Write(MakeEvent(EventKind::SiteNamed, author, At(QTime(8, 0)), site,
                        {{"name", "Котельная №3"}}));
        Write(
            MakeEvent(EventKind::LineNamed, author, At(QTime(8, 0)), site, {{"name", "Линия 1"}}));
        Write(MakeEvent(EventKind::DetectorAdded, author, At(QTime(8, 0)), place,
                        {{"tag", "Котельная, ввод 2"}, {"location", "щит 2"}}));
    }
    // The date and the offset of three hours from UTC are fixed, so the instants do not depend on
    // the clock or time zone of the machine.
    static QDateTime At(const QTime& time)
    {
        return QDateTime(QDate(2026, 12, 16), time, QTimeZone(3 * 3600));
    }
    // Writes one event and waits up to 10 s for the service to report it. On a timeout it warns
    // and still returns the event, leaving the failure to the checks of the test. The event is
    // returned so that the caller can use its id.
    RegisterEvent Write(RegisterEvent event)
    {
        // The spy must exist before the write, or an early signal would be missed.
        QSignalSpy written(&service, &RegisterService::Written);
        service.Write(event);
        if (!QTest::qWaitFor([&] { return written.size() == 1; }, 10000))
            qWarning("not written: %s", qPrintable(event.kind));
        return event;
    }
    // Adds the usual readings to the data given, so a caller passes just the extras, such as a
    // cylinder. The three keys set here replace the same keys in that data.
    RegisterEvent Span(const QTime& time, QJsonObject data = {})
    {
        data.insert(QStringLiteral("sent"), 42.8);
        data.insert(QStringLiteral("before"), 8.4);
        data.insert(QStringLiteral("checksum"), QStringLiteral("1A2B3C4D"));
        return Write(MakeEvent(EventKind::SpanCorrection, author, At(time), place, data));
    }
    // The reading is a separate event that names its correction by id and is dated two seconds
    // later: for a correction at 12:05:07 it is 12:05:09.
    void After(const RegisterEvent& correction, double value)
    {
        Write(MakeEvent(EventKind::CorrectionReading, author, correction.time.addSecs(2), place,
                        {{"correction", correction.id}, {"value", value}}));
    }
};

// The text as displayed, already in the locale's format. A cell without data gives an empty
// string.
QString Cell(CalibrationWindow& window, int row, int column)
{
    return window.List().model()->index(row, column).data().toString();
}

// Needs pdftotext on the path; "-" sends the text to its standard output. If it cannot be run the
// result is empty, and the callers' search for an expected field fails.
QString PdfText(const QString& pdf)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    return QString::fromUtf8(text.readAllStandardOutput());
}

// The spy is set before show() so that it sees the load from the start. wait() needs a signal that
// arrives while it runs, so this relies on Loaded coming from the event loop and not from within
// show().
bool ShownAndLoaded(CalibrationWindow& window)
{
    QSignalSpy loaded(&window, &CalibrationWindow::Loaded);
    window.show();
    return loaded.wait(10000);
}

} // namespace

// The tests share the locale and nothing else: a register is made anew in each of them.
class CalibrationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsNewestFirstWithTheDetectorAndTheGas();
    void recordsWrittenWhileOpenComeInWithTheChoiceKept();
    void certificateOfTheChosenRecord();
    void certificateStaysOnItsRecordWhileTheFileIsChosen();
    void exportInTheLocale();
    void aRegisterThatDoesNotOpenIsSaid();
};

void CalibrationWindowTest::initTestCase()
{
    // The cells and files are compared in this format: "42,8" and "16.12.2026".
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void CalibrationWindowTest::listsNewestFirstWithTheDetectorAndTheGas()
{
    Rig rig;
    // Built by hand, since Span() would write the other kind of correction. It is the older of the
    // two and is expected in row 1.
    RegisterEvent zero = MakeEvent(EventKind::ZeroCorrection, rig.author, Rig::At(QTime(9, 0)),
                                   rig.place, {{"sent", 0}});
    rig.Write(zero);
    Cylinder cylinder;
    cylinder.id = NewRegisterId();
    cylinder.gas = QStringLiteral("CH4");
    cylinder.concentration = 42.8;
    cylinder.number = QStringLiteral("1234");
    cylinder.expiry = QDate(2026, 12, 1);
    // The expiry mark expected in column 8 goes with this flag in the event; the cylinder's date,
    // 1 December, is also before the correction's, 16 December.
    rig.Span(QTime(11, 30), {{"cylinder", CylinderFields(cylinder)}, {"cylinder_expired", true}});
    CalibrationWindow window(rig.service);
    // Nothing is listed before the load, so there is nothing to certify. After it the button is
    // enabled without the test selecting a row.
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("certificateButton"))->isEnabled());
    QVERIFY(ShownAndLoaded(window));
    QCOMPARE(window.List().model()->rowCount(), 2);
    QCOMPARE(Cell(window, 0, 0), QStringLiteral("16.12.2026 11:30:00"));
    QCOMPARE(Cell(window, 0, 1), QStringLiteral("Котельная №3"));
    QCOMPARE(Cell(window, 0, 2), QStringLiteral("Котельная, ввод 2"));
    QCOMPARE(Cell(window, 0, 3), QStringLiteral("1"));
    QCOMPARE(Cell(window, 0, 4), QStringLiteral("чувствительность"));
    QCOMPARE(Cell(window, 0, 5), QStringLiteral("42,8"));
    QCOMPARE(Cell(window, 0, 6), QStringLiteral("8,4"));
    // Column 7 is the reading after the correction, and none was written here.
    QCOMPARE(Cell(window, 0, 7), QString());
    QCOMPARE(Cell(window, 0, 8), QStringLiteral("1234 (срок истёк)"));
    QCOMPARE(Cell(window, 1, 4), QStringLiteral("ноль"));
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("certificateButton"))->isEnabled());
}

void CalibrationWindowTest::recordsWrittenWhileOpenComeInWithTheChoiceKept()
{
    Rig rig;
    const RegisterEvent chosen = rig.Span(QTime(9, 0));
    rig.Span(QTime(10, 0));
    CalibrationWindow window(rig.service);
    QVERIFY(ShownAndLoaded(window));
    // The 9:00 correction lies under the 10:00 one, so it is row 1.
    window.List().selectRow(1);
    // Looks the row up anew at each call: the chosen record moves from row 1 to row 2 when the
    // third one comes in.
    const auto chosenId = [&] { return window.Model().At(window.ChosenRow()).record.id; };
    QCOMPARE(chosenId(), chosen.id);

    // A new correction comes in above it, then its reading after it; nothing is read again.
    QSignalSpy loaded(&window, &CalibrationWindow::Loaded);
    const RegisterEvent newest = rig.Span(QTime(11, 0));
    QTRY_COMPARE(window.List().model()->rowCount(), 3);
    QCOMPARE(window.Model().At(0).record.id, newest.id);
    // The reading belongs to a correction already listed, so it fills a cell of row 0 and the
    // count stays at 3.
    rig.After(newest, 40.0);
    QTRY_COMPARE(Cell(window, 0, 7), QStringLiteral("40"));
    QCOMPARE(window.List().model()->rowCount(), 3);
    QCOMPARE(chosenId(), chosen.id);
    QCOMPARE(loaded.size(), 0);
}

void CalibrationWindowTest::certificateOfTheChosenRecord()
{
    Rig rig;
    const RegisterEvent span = rig.Span(QTime(12, 5, 7));
    rig.After(span, 42.5);
    // Written last but dated earliest, so it must go below: row 0 is still the 12:05:07
    // correction.
    rig.Span(QTime(8, 0));
    CalibrationWindow window(rig.service);
    QVERIFY(ShownAndLoaded(window));
    const QString pdf = rig.dir.filePath(QStringLiteral("протокол.pdf"));
    // The result is the error text, empty on success.
    QCOMPARE(window.WriteCertificate(0, pdf), QString());
    const QString shown = PdfText(pdf);
    for (const QString& field : {QStringLiteral("16.12.2026 12:05:07"), span.id,
                                 QStringLiteral("42,5 %НКПР"), QStringLiteral("Котельная, ввод 2"),
                                 QStringLiteral("щит 2"), QStringLiteral("Котельная №3")})
        QVERIFY2(shown.contains(field), qPrintable(field + QStringLiteral(" in ") + shown));
    // Two records make rows 0 and 1, so row 2 does not exist and an error text is expected.
    QVERIFY(!window.WriteCertificate(2, pdf).isEmpty());
}

// A correction acknowledged while the save dialog is open lists a record above the chosen one:
// the certificate is still the chosen record's.
void CalibrationWindowTest::certificateStaysOnItsRecordWhileTheFileIsChosen()
{
    Rig rig;
    const RegisterEvent chosen = rig.Span(QTime(9, 0));
    CalibrationWindow window(rig.service);
    QVERIFY(ShownAndLoaded(window));
    window.List().selectRow(0);
    const QString pdf = rig.dir.filePath(QStringLiteral("протокол.pdf"));
    bool answered = false;
    RegisterEvent newest;
    // The click below does not return while the dialog is open. The timer is therefore set
    // beforehand and fires inside the dialog's own event loop, where it can write the new
    // correction and then answer the dialog.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        newest = rig.Span(QTime(11, 0));
        QTRY_COMPARE(window.List().model()->rowCount(), 2);
        dialog->selectFile(pdf);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        answered = true;
    });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("certificateButton")),
                      Qt::LeftButton);
    // A failed check inside the lambda leaves just the lambda; this flag shows that it ran to its
    // end.
    QVERIFY(answered);
    // The dialog may keep the name it suggested: whichever file it chose in the folder.
    const QStringList written = QDir(rig.dir.path()).entryList({QStringLiteral("*.pdf")});
    QCOMPARE(written.size(), 1);
    const QString shown = PdfText(rig.dir.filePath(written.front()));
    // The chosen record was row 0 when the button was clicked and is row 1 by now. A certificate
    // made from the remembered row number would carry the newer id.
    QVERIFY2(shown.contains(chosen.id), qPrintable(shown));
    QVERIFY2(!shown.contains(newest.id), qPrintable(shown));
}

void CalibrationWindowTest::exportInTheLocale()
{
    Rig rig;
    rig.Span(QTime(12, 0));
    CalibrationWindow window(rig.service);
    QVERIFY(ShownAndLoaded(window));
    const QString csv = rig.dir.filePath(QStringLiteral("протоколы.csv"));
    QCOMPARE(window.ExportTo(csv), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected bytes come from the export function itself, given the window's record and the
    // default locale. This checks what the window passes on and writes, not the CSV format.
    QList<CalibrationRecord> records{window.Model().At(0).record};
    QCOMPARE(file.readAll(), CalibrationExport(records, QLocale()));
    // The folder in this path does not exist, so the file cannot be created and an error text must
    // come back.
    QVERIFY(!window.ExportTo(rig.dir.filePath(QStringLiteral("нет/папки.csv"))).isEmpty());
}

// Loaded is expected even when the register cannot be opened; the list is then empty and the label
// gives the path and the reason.
void CalibrationWindowTest::aRegisterThatDoesNotOpenIsSaid()
{
    QTemporaryDir dir;
    QFile file(RegisterPath(dir.path()));
    // 4096 bytes of 'x' stand where the service looks for its register. The file is closed before
    // the service starts, so that they are on disk by then.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096);
    file.close();
    RegisterService service(dir.path());
    CalibrationWindow window(service);
    QVERIFY(ShownAndLoaded(window));
    QCOMPARE(window.List().model()->rowCount(), 0);
    const QString note = window.findChild<QLabel*>(QStringLiteral("unreadableRecords"))->text();
    QVERIFY2(note.contains(RegisterPath(dir.path())) &&
                 note.contains(QStringLiteral("не является")),
             qPrintable(note));
}

// The window, its dialog and the waits need the QApplication and event loop that this main() sets
// up.
QTEST_MAIN(CalibrationWindowTest)
#include "tst_calibration_window.moc"
