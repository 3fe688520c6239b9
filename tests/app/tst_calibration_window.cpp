#include "app/service_record/calibration_window.h"
#include "tests/record/calibration_sample.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace olvenor;

class CalibrationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsNewestFirstAndCountsUnreadable();
    void certificateOfTheChosenRecord();
    void choiceStaysOnItsRecord();
    void certificateStaysOnItsRecordWhileTheFileIsChosen();
    void exportInTheLocale();
};

void CalibrationWindowTest::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void CalibrationWindowTest::listsNewestFirstAndCountsUnreadable()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    CalibrationWindow window(store);
    QCOMPARE(window.List().rowCount(), 0);
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("certificateButton"))->isEnabled());

    CalibrationRecord older = test::SampleSpan(QTime(9, 0));
    older.kind = CalibrationKind::Zero;
    older.sent = 0;
    QVERIFY(!store.Append(older));
    QVERIFY(!store.Append(test::SampleSpan(QTime(11, 30))));
    {
        QFile file(store.Path());
        QVERIFY(file.open(QIODevice::Append));
        file.write("torn,line"); // a write cut short
    }
    window.show(); // reads the file again
    QCOMPARE(window.List().rowCount(), 2);
    QCOMPARE(window.List().item(0, 0)->text(), QStringLiteral("16.12.2026 11:30:00"));
    QCOMPARE(window.List().item(0, 4)->text(), QStringLiteral("чувствительность"));
    QCOMPARE(window.List().item(0, 5)->text(), QStringLiteral("42,8"));
    QCOMPARE(window.List().item(0, 6)->text(), QStringLiteral("8,4"));
    QCOMPARE(window.List().item(0, 7)->text(), QString());
    QCOMPARE(window.List().item(1, 4)->text(), QStringLiteral("ноль"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("unreadableRecords"))->text(),
             QStringLiteral("Нечитаемых записей: 1"));
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("certificateButton"))->isEnabled());
}

void CalibrationWindowTest::certificateOfTheChosenRecord()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    CalibrationRecord record = test::SampleSpan(QTime(12, 5, 7));
    record.after = 42.5;
    QVERIFY(!store.Append(record));
    QVERIFY(!store.Append(test::SampleSpan(QTime(8, 0))));
    CalibrationWindow window(store);
    const QString pdf = dir.filePath(QStringLiteral("протокол.pdf"));
    QCOMPARE(window.WriteCertificate(0, pdf), QString());
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString& field :
         {QStringLiteral("16.12.2026 12:05:07"), record.id, QStringLiteral("42,5 %НКПР")})
        QVERIFY2(shown.contains(field), qPrintable(field));
    QVERIFY(!window.WriteCertificate(2, pdf).isEmpty());
}

void CalibrationWindowTest::choiceStaysOnItsRecord()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    CalibrationRecord chosen = test::SampleSpan(QTime(9, 0));
    QVERIFY(!store.Append(chosen));
    QVERIFY(!store.Append(test::SampleSpan(QTime(10, 0))));
    CalibrationWindow window(store);
    window.show();
    window.List().selectRow(1);
    const auto chosenId = [&] { return window.Records().at(window.List().currentRow()).id; };
    QCOMPARE(chosenId(), chosen.id);

    // A new correction lists a record above it, then completes that record.
    CalibrationRecord newest = test::SampleSpan(QTime(11, 0));
    QVERIFY(!store.Append(newest));
    window.Reload();
    newest.after = 40.0;
    QVERIFY(!store.Append(newest));
    window.Reload();
    QCOMPARE(window.Records().size(), 3);
    QCOMPARE(chosenId(), chosen.id);
}

// A correction acknowledged while the save dialog is open lists a record above the chosen one:
// the certificate is still the chosen record's.
void CalibrationWindowTest::certificateStaysOnItsRecordWhileTheFileIsChosen()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    const CalibrationRecord chosen = test::SampleSpan(QTime(9, 0));
    QVERIFY(!store.Append(chosen));
    CalibrationWindow window(store);
    window.show();
    window.List().selectRow(0);
    const QString pdf = dir.filePath(QStringLiteral("протокол.pdf"));
    CalibrationRecord newest = test::SampleSpan(QTime(11, 0));
    newest.address = QStringLiteral("7");
    bool answered = false;
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QVERIFY(!store.Append(newest));
        window.Reload();
        dialog->selectFile(pdf);
        QMetaObject::invokeMethod(dialog, "accept");
        answered = true;
    });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("certificateButton")),
                      Qt::LeftButton);
    QVERIFY(answered);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(shown.contains(chosen.id), qPrintable(shown));
    QVERIFY2(!shown.contains(newest.id), qPrintable(shown));
}

void CalibrationWindowTest::exportInTheLocale()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    QVERIFY(!store.Append(test::SampleSpan(QTime(12, 0))));
    CalibrationWindow window(store);
    const QString csv = dir.filePath(QStringLiteral("протоколы.csv"));
    QCOMPARE(window.ExportTo(csv), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), CalibrationExport(window.Records(), QLocale()));
    QVERIFY(!window.ExportTo(dir.filePath(QStringLiteral("нет/папки.csv"))).isEmpty());
}

QTEST_MAIN(CalibrationWindowTest)
#include "tst_calibration_window.moc"
