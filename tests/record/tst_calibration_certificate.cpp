/*
 * Writes one calibration record to a PDF and judges the result from outside, by running pdfinfo
 * and pdftotext on it. Each data row pairs a record with the texts its page must show; the test
 * writes the PDF, checks page count and size, then searches the extracted text. A last case asks
 * for a path whose folder is missing and wants an error and no file.
 */
#include "record/calibration_certificate.h"
#include "tests/record/calibration_sample.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace olvenor;

Q_DECLARE_METATYPE(olvenor::CalibrationRecord)

namespace {

// What a program from poppler-utils prints for the PDF.
QString Poppler(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, runs past 30 s or exits with an error yields a null string,
    // which then fails the first contains check on it.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

CalibrationRecord Record()
{
    CalibrationRecord record = olvenor::test::SampleSpan(QTime(10, 15, 30, 123));
    record.id = QStringLiteral("6f1c2d3e-0a1b-4c5d-8e9f-a0b1c2ff3e4f");
    // The runs fi and ffi are drawn as single ligature glyphs in many fonts; the extracted text
    // must still give the separate letters.
    record.device = QStringLiteral("/dev/serial/by-id/usb-fiber_ffi-if00");
    record.address = QStringLiteral("17");
    record.after = 42.75;
    return record;
}

} // namespace

class CalibrationCertificateTest : public QObject {
    Q_OBJECT

private slots:
    void pdfHoldsTheRecord_data();
    void pdfHoldsTheRecord();
    void unwritablePathIsReported();
};

void CalibrationCertificateTest::pdfHoldsTheRecord_data()
{
    QTest::addColumn<CalibrationRecord>("record");
    QTest::addColumn<QStringList>("texts");
    const QStringList common = {"Протокол калибровки",
                                "16.12.2026 10:15:30 (UTC+03:00)",
                                "COM1",
                                "/dev/serial/by-id/usb-fiber_ffi-if00",
                                "Сетевой адрес детектора",
                                "17",
                                "6f1c2d3e-0a1b-4c5d-8e9f-a0b1c2ff3e4f",
                                "Техник",
                                "Подпись"};
    QTest::newRow("span, all read")
        << Record()
        << common + QStringList{"1A2B3C4D", "корректировка чувствительности", "42,8 %НКПР",
                                "8,4 %НКПР", "42,75 %НКПР"};
    CalibrationRecord zero = Record();
    zero.kind = CalibrationKind::Zero;
    zero.sent = 0;
    zero.checksum.clear();
    // Missing values must show as words, не считывалась and нет данных, while a sent value of 0
    // still shows as a number.
    zero.after.reset();
    QTest::newRow("zero, checksum and after missing")
        << zero
        << common + QStringList{"не считывалась", "корректировка нуля", "0 %НКПР", "нет данных"};
}

void CalibrationCertificateTest::pdfHoldsTheRecord()
{
    QFETCH(CalibrationRecord, record);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("протокол.pdf"));
    // An empty string means success. The Russian locale turns 42.75 into the 42,75 the rows
    // expect.
    QCOMPARE(WriteCalibrationCertificate(record, pdf, QLocale(QLocale::Russian, QLocale::Russia)),
             QString());
    const QString info = Poppler(QStringLiteral("pdfinfo"), {pdf});
    // The line end after the 1 keeps 10 or 12 pages from matching.
    QVERIFY2(info.contains(QRegularExpression("Pages: +1\n")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("Page size: +595")), qPrintable(info)); // A4
    const QString text = Poppler(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    for (const QString& expected : texts)
        QVERIFY2(text.contains(expected),
                 qPrintable(expected + QStringLiteral(" not in:\n") + text));
}

void CalibrationCertificateTest::unwritablePathIsReported()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("no/such/folder/протокол.pdf"));
    QVERIFY(!WriteCalibrationCertificate(Record(), pdf, QLocale::c()).isEmpty());
    QVERIFY(!QFile::exists(pdf));
}

QTEST_MAIN(CalibrationCertificateTest)
#include "tst_calibration_certificate.moc"
