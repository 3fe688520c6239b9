/*
 * Appends calibration records to a store on disk, reads them back and compares, and checks the CSV
 * export against exact bytes. Each store test works in a temporary folder of its own, so rows
 * share nothing. Append answers with an empty optional when it succeeds, hence the calls wrapped
 * as QVERIFY(!store.Append(...)). Slots ending in _data fill the table whose rows Qt Test passes,
 * one at a time, to the slot of the same name.
 */
#include "record/calibration_store.h"
#include "tests/record/calibration_sample.h"
#include "tests/record/record_files.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace olvenor;
using olvenor::test::FileBytes;

// Lets QVariant hold the record, which the "record" column and QFETCH need; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(olvenor::CalibrationRecord)

namespace {

// The minute tells test records apart: Span(15) is taken at 10:15:30.123. Without a second
// argument `after` is emptied, whatever the sample held.
CalibrationRecord Span(int minute, std::optional<double> after = std::nullopt)
{
    CalibrationRecord record = olvenor::test::SampleSpan(QTime(10, minute, 30, 123));
    record.after = after;
    return record;
}

QByteArray Chopped(QByteArray bytes, qsizetype count)
{
    bytes.chop(count);
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class CalibrationStoreTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void laterLineCompletesRecord();
    void damagedLinesAreCountedNotRead_data();
    void damagedLinesAreCountedNotRead();
    void unwritableFileIsReported();
    void exportFollowsLocale_data();
    void exportFollowsLocale();
};

void CalibrationStoreTest::roundTrip_data()
{
    QTest::addColumn<CalibrationRecord>("record");
    QTest::newRow("span, all fields") << Span(15, 42.5);
    CalibrationRecord zero = Span(16);
    zero.kind = CalibrationKind::Zero;
    zero.sent = 0;
    zero.checksum.clear();
    zero.before.reset();
    QTest::newRow("zero, nothing read before or after") << zero;
    CalibrationRecord awkward = Span(17, -0.00000001);
    awkward.port = QStringLiteral("COM,1");
    awkward.device = QStringLiteral(" \"ser2net\";host:2000 ");
    // Fourteen significant digits: written with six, this would come back as 1000000 and the
    // comparison would fail.
    awkward.sent = 999999.99999999;
    awkward.before = 1e-8;
    QTest::newRow("separators, quotes, edge spaces, extreme values") << awkward;
    CalibrationRecord winter = Span(18);
    winter.time = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone(-(9 * 3600 + 1800)));
    QTest::newRow("negative offset") << winter;
}

void CalibrationStoreTest::roundTrip()
{
    QFETCH(CalibrationRecord, record);
    QTemporaryDir dir;
    CalibrationStore store(dir.filePath(QStringLiteral("missing/folder")));
    QVERIFY(!store.Append(record));
    const CalibrationStore::Contents contents = store.Read();
    QCOMPARE(contents.unreadable, 0);
    QCOMPARE(contents.records.size(), 1);
    const CalibrationRecord& back = contents.records.front();
    QCOMPARE(back, record);
    // QDateTime's == compares moments, so 10:15+03:00 equals 07:15+00:00; the offset needs a check
    // of its own.
    QCOMPARE(back.time.offsetFromUtc(), record.time.offsetFromUtc());
}

void CalibrationStoreTest::laterLineCompletesRecord()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    QVERIFY(store.Read().records.isEmpty()); // no file yet: no records, no error
    QVERIFY(store.Read().error.isEmpty());
    CalibrationRecord first = Span(10);
    const CalibrationRecord second = Span(20);
    const CalibrationRecord third = Span(5, 3.0); // older time, written last
    QVERIFY(!store.Append(first));
    QVERIFY(!store.Append(second));
    const QByteArray before = FileBytes(store.Path());
    // The same record as the first line but for `after`. Reading must give it once, with 50.25.
    first.after = 50.25;
    QVERIFY(!store.Append(first));
    QVERIFY(!store.Append(third));
    QVERIFY(FileBytes(store.Path()).startsWith(before)); // only ever appended

    const CalibrationStore::Contents contents = store.Read();
    QCOMPARE(contents.unreadable, 0);
    // Newest first by the record's own time: 10:20, 10:10, 10:05.
    QCOMPARE(contents.records, QList<CalibrationRecord>({second, first, third}));
}

void CalibrationStoreTest::damagedLinesAreCountedNotRead_data()
{
    QTest::addColumn<int>("chopped");        // bytes taken off the end of the file
    QTest::addColumn<QByteArray>("damaged"); // the first place of this text in the file...
    QTest::addColumn<QByteArray>("into");    // ...changed into this
    QTest::addColumn<int>("readable");
    QTest::addColumn<int>("unreadable");
    QTest::newRow("whole file") << 0 << QByteArray() << QByteArray() << 3 << 0;
    QTest::newRow("only the last line end lost") << 1 << QByteArray() << QByteArray() << 3 << 0;
    QTest::newRow("last field cut") << 2 << QByteArray() << QByteArray() << 2 << 1;
    QTest::newRow("torn mid-record") << 60 << QByteArray() << QByteArray() << 2 << 1;
    // 42.9 is as well formed as 42.8, so this passes only if the store notices changed content and
    // not just broken form.
    QTest::newRow("a value changed") << 0 << QByteArray(",42.8,") << QByteArray(",42.9,") << 2 << 1;
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // Replacing the first newline puts the garbage on a line between records one and two, so all
    // three stay readable.
    QTest::newRow("binary garbage line")
        << 0 << QByteArray("\n") << QByteArray("\n\x00\xff\xfe,\"\n", 7) << 3 << 1;
}

void CalibrationStoreTest::damagedLinesAreCountedNotRead()
{
    QFETCH(int, chopped);
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, into);
    QFETCH(int, readable);
    QFETCH(int, unreadable);
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    for (int minute : {1, 2, 3})
        QVERIFY(!store.Append(Span(minute, 1.5)));
    QByteArray bytes = Chopped(FileBytes(store.Path()), chopped);
    if (!damaged.isEmpty()) {
        // Only the first match is changed; replacing by value would alter each line that holds the
        // text. The check below keeps a row from passing when its text was not found.
        const qsizetype at = bytes.indexOf(damaged);
        QVERIFY(at >= 0);
        bytes.replace(at, damaged.size(), into);
    }
    QVERIFY(WriteFile(store.Path(), bytes));

    CalibrationStore::Contents contents = store.Read();
    QCOMPARE(contents.records.size(), readable);
    QCOMPARE(contents.unreadable, unreadable);

    // A new record starts a line of its own and leaves everything already there as it was.
    const CalibrationRecord next = Span(30, 2.0);
    // Some rows leave the file without a final newline. A record written straight on would join
    // the torn line and be lost with it; the unchanged unreadable count rules that out.
    QVERIFY(!store.Append(next));
    QVERIFY(FileBytes(store.Path()).startsWith(bytes));
    contents = store.Read();
    QCOMPARE(contents.records.size(), readable + 1);
    QCOMPARE(contents.records.front(), next);
    QCOMPARE(contents.unreadable, unreadable);
}

void CalibrationStoreTest::unwritableFileIsReported()
{
    QTemporaryDir dir;
    CalibrationStore store(dir.path());
    QVERIFY(QDir().mkpath(store.Path())); // a folder where the file belongs
    const std::optional<WriteFault> fault = store.Append(Span(1));
    QVERIFY(fault);
    QCOMPARE(fault->path, store.Path());
    QCOMPARE(fault->reason, qt_error_string(EISDIR));
    // Unlike a file that does not exist yet, one that cannot be read is an error.
    QVERIFY(!store.Read().error.isEmpty());
}

void CalibrationStoreTest::exportFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("row");
    // The comma is the decimal mark here, so semicolons part the fields and the device a;b needs
    // quotes. In the English row the headers that hold commas need them instead. The last field is
    // empty, which leaves a trailing separator.
    QTest::newRow("Russian: semicolons, decimal comma")
        << QLocale(QLocale::Russian, QLocale::Russia)
        << "Дата и время;Порт;Устройство;Адрес;Контрольная сумма ПО;Вид корректировки;"
           "Значение, %НКПР;До, %НКПР;После, %НКПР"
        << "2026-12-16 10:07:30;COM1;\"a;b\";1;1A2B3C4D;чувствительность;1234,5;8,4;";
    QTest::newRow("English: commas, decimal point")
        << QLocale(QLocale::English, QLocale::UnitedStates)
        << "Дата и время,Порт,Устройство,Адрес,Контрольная сумма ПО,Вид корректировки,"
           "\"Значение, %НКПР\",\"До, %НКПР\",\"После, %НКПР\""
        << "2026-12-16 10:07:30,COM1,a;b,1,1A2B3C4D,чувствительность,1234.5,8.4,";
}

void CalibrationStoreTest::exportFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, header);
    QFETCH(QString, row);
    CalibrationRecord record = Span(7);
    record.device = QStringLiteral("a;b");
    record.sent = 1234.5;
    const QByteArray exported = CalibrationExport({record}, locale);
    // The file starts with the UTF-8 byte order mark and its lines end in CRLF; the milliseconds
    // of 10:07:30.123 are dropped.
    QCOMPARE(exported, QByteArray("\xEF\xBB\xBF") + (header + "\r\n" + row + "\r\n").toUtf8());
}

QTEST_GUILESS_MAIN(CalibrationStoreTest)
#include "tst_calibration_store.moc"
