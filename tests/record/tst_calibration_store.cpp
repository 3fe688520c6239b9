/*
 * Checks the calibration file with real files in temporary folders: what Append writes, Read must
 * return, with damaged lines counted instead of returned. Rows from the data methods feed the
 * round trip, the damage, the full disk and the locale-dependent export. The full disk is played
 * by a write function passed to the store's constructor, which takes a set number of bytes and
 * then fails with ENOSPC. File bytes are compared before and after an Append, since existing
 * content must stay as it was.
 */
#include "record/calibration_store.h"
#include "tests/record/calibration_sample.h"
#include "tests/record/record_files.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

using namespace olvenor;
using olvenor::test::FileBytes;

Q_DECLARE_METATYPE(olvenor::CalibrationRecord)

namespace {

// Each call asks SampleSpan for a new id, so two calls give two records even for the same minute.
// To complete a record already stored, change and append the same object, as
// laterLineCompletesRecord does.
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
    void partOfAWriteIsCutOffAgain_data();
    void partOfAWriteIsCutOffAgain();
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
    // 1e-8 and -0.00000001 need eight decimals and 999999.99999999 needs fourteen significant
    // digits, so number text with six of either would read back as another value.
    CalibrationRecord awkward = Span(17, -0.00000001);
    awkward.port = QStringLiteral("COM,1");
    awkward.device = QStringLiteral(" \"ser2net\";host:2000 ");
    awkward.sent = 999999.99999999;
    awkward.before = 1e-8;
    QTest::newRow("separators, quotes, edge spaces, extreme values") << awkward;
    CalibrationRecord winter = Span(18);
    // An offset of 9 * 3600 + 1800 = 34200 s west of UTC, that is -09:30: both the sign and the
    // half hour must survive.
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
    // QDateTime's == compares instants, so 10:15 at +03:00 equals 07:15 UTC; the offset needs its
    // own check.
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
    // Same id as the first line, now with a value after: four appended lines must read as three
    // records.
    first.after = 50.25;
    QVERIFY(!store.Append(first));
    QVERIFY(!store.Append(third));
    QVERIFY(FileBytes(store.Path()).startsWith(before)); // only ever appended

    const CalibrationStore::Contents contents = store.Read();
    QCOMPARE(contents.unreadable, 0);
    // Newest time first, not writing order: 10:20, 10:10, then 10:05, which was written last.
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
    // Takes the line end and one byte of the last record; that one byte is enough to make the
    // record unreadable.
    QTest::newRow("last field cut") << 2 << QByteArray() << QByteArray() << 2 << 1;
    QTest::newRow("torn mid-record") << 60 << QByteArray() << QByteArray() << 2 << 1;
    // 42.9 is a number as good as 42.8, so the row holds only if reading can tell that the line
    // was altered.
    QTest::newRow("a value changed") << 0 << QByteArray(",42.8,") << QByteArray(",42.9,") << 2 << 1;
    // The first line end is the header's; the seven bytes put it back and add a line of five bytes
    // after it. The length is given because the text holds a zero byte. The lone quote must not
    // swallow the three records behind it.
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
    QVERIFY(!store.Append(next));
    QVERIFY(FileBytes(store.Path()).startsWith(bytes));
    contents = store.Read();
    QCOMPARE(contents.records.size(), readable + 1);
    // 10:30 is later than 10:01 to 10:03, so the new record comes first. The unchanged unreadable
    // count shows it was not joined to a torn line before it.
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
    QCOMPARE(fault->reason, QStringLiteral("это не обычный файл, а папка"));
    QCOMPARE(store.Read().error, fault->reason);
}

void CalibrationStoreTest::partOfAWriteIsCutOffAgain_data()
{
    QTest::addColumn<int>("before"); // records in the file already
    // How much of the next write the disk takes before it is full: offset bytes from the
    // write's start, from the header's line end, or from the write's end.
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("offset");

    QTest::newRow("a byte of the header") << 0 << "start" << 1;
    QTest::newRow("most of the header") << 0 << "start" << 20;
    QTest::newRow("the header but its line end") << 0 << "header end" << 0;
    QTest::newRow("the header and a byte of the record") << 0 << "header end" << 2;
    QTest::newRow("all but the last byte, behind a record") << 1 << "end" << -1;
}

// A full disk that takes part of a write leaves none of it: the header is written whole again
// with the record, and nothing reads as a damaged line.
void CalibrationStoreTest::partOfAWriteIsCutOffAgain()
{
    QFETCH(int, before);
    QFETCH(QString, from);
    QFETCH(int, offset);
    QTemporaryDir sizing;
    CalibrationStore whole(sizing.path());
    QVERIFY(!whole.Append(Span(1)));
    const QByteArray written = FileBytes(whole.Path());
    // Say the file has 300 bytes and its first line end is at index 99: the header has 99 bytes,
    // and the record, with its line end, 300 - 99 - 1 = 200.
    const int headerBytes = int(written.indexOf('\n'));
    const int recordBytes = int(written.size()) - headerBytes - 1;

    QTemporaryDir dir;
    qint64 budget = -1; // bytes the disk still takes; -1: no end
    CalibrationStore store(dir.path(), [&budget](int fd, const char* data, std::size_t size) {
        if (budget < 0)
            return static_cast<long long>(::write(fd, data, size));
        if (budget == 0) {
            errno = ENOSPC;
            return -1LL;
        }
        // Takes what fits and returns the short count; the call for the rest finds a budget of 0
        // and gets ENOSPC.
        const long long done = ::write(fd, data, std::min<std::size_t>(size, budget));
        budget -= done;
        return done;
    });
    for (int i = 0; i < before; ++i)
        QVERIFY(!store.Append(Span(2 + i)));
    const QByteArray kept = QFile::exists(store.Path()) ? FileBytes(store.Path()) : QByteArray();
    const int writeBytes = before == 0 ? headerBytes + 1 + recordBytes : recordBytes;
    // Set only now, so that the earlier appends go through whole. With a header of 99 bytes and a
    // record of 200, the rows give 1, 20, 99, 101 and, behind a record, 199. The last needs
    // Span(20) to take as many bytes as the measured Span(1).
    budget = offset + (from == QLatin1String("header end") ? headerBytes
                       : from == QLatin1String("end")      ? writeBytes
                                                           : 0);
    QVERIFY(store.Append(Span(20)));
    // With no earlier record an empty file and a missing one both pass, as FileBytes gives no
    // bytes for either.
    QCOMPARE(FileBytes(store.Path()), kept);

    budget = -1;
    QVERIFY(!store.Append(Span(21)));
    QVERIFY(FileBytes(store.Path()).startsWith(written.left(headerBytes + 1)));
    const CalibrationStore::Contents contents = store.Read();
    QCOMPARE(contents.unreadable, 0);
    QCOMPARE(contents.records.size(), before + 1);
}

void CalibrationStoreTest::exportFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<double>("before");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("row");
    const QString russianHeader =
        "Дата и время;Порт;Устройство;Адрес;Контрольная сумма ПО;Вид корректировки;"
        "Значение, %НКПР;До, %НКПР;После, %НКПР";
    // The separator is a semicolon, so the device a;b is quoted and the commas in the header are
    // not. The time loses its 123 ms, 1234.5 gets no group separator, and the missing after value
    // leaves the row ending in a separator.
    QTest::newRow("Russian: semicolons, decimal comma")
        << QLocale(QLocale::Russian, QLocale::Russia) << "1A2B3C4D" << 8.4 << russianHeader
        << "2026-12-16 10:07:30;COM1;\"a;b\";1;0x1A2B3C4D;чувствительность;1234,5;8,4;";
    // With commas as separator the quoting swaps: the three headings with a comma are quoted, a;b
    // is not.
    const QString englishHeader =
        "Дата и время,Порт,Устройство,Адрес,Контрольная сумма ПО,Вид корректировки,"
        "\"Значение, %НКПР\",\"До, %НКПР\",\"После, %НКПР\"";
    QTest::newRow("English: commas, decimal point")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "1A2B3C4D" << 8.4 << englishHeader
        << "2026-12-16 10:07:30,COM1,a;b,1,0x1A2B3C4D,чувствительность,1234.5,8.4,";
    // What a spreadsheet would read as a number, or not as one.
    QTest::newRow("a checksum of decimal digits")
        << QLocale(QLocale::Russian, QLocale::Russia) << "00123456" << 8.4 << russianHeader
        << "2026-12-16 10:07:30;COM1;\"a;b\";1;0x00123456;чувствительность;1234,5;8,4;";
    // Bare, 0012E456 could be taken for 12 times ten to the 456th; the 0x in front makes it text.
    QTest::newRow("a checksum that reads as a power of ten")
        << QLocale(QLocale::Russian, QLocale::Russia) << "0012E456" << 8.4 << russianHeader
        << "2026-12-16 10:07:30;COM1;\"a;b\";1;0x0012E456;чувствительность;1234,5;8,4;";
    QTest::newRow("Swedish: its minus sign is not the hyphen-minus")
        << QLocale(QLocale::Swedish, QLocale::Sweden) << "1A2B3C4D" << -0.5 << russianHeader
        << "2026-12-16 10:07:30;COM1;\"a;b\";1;0x1A2B3C4D;чувствительность;1234,5;-0,5;";
    // Neither digits nor decimal mark are taken from this locale; the row expects the same point
    // and commas as for English.
    QTest::newRow("Arabic (Egypt): digits and a decimal mark of its own script")
        << QLocale(QLocale::Arabic, QLocale::Egypt) << "1A2B3C4D" << -0.5 << englishHeader
        << "2026-12-16 10:07:30,COM1,a;b,1,0x1A2B3C4D,чувствительность,1234.5,-0.5,";
}

void CalibrationStoreTest::exportFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, checksum);
    QFETCH(double, before);
    QFETCH(QString, header);
    QFETCH(QString, row);
    CalibrationRecord record = Span(7);
    record.device = QStringLiteral("a;b");
    record.checksum = checksum;
    record.before = before;
    record.sent = 1234.5;
    const QByteArray exported = CalibrationExport({record}, locale);
    QCOMPARE(
        QString::fromUtf8(exported),
        QString::fromUtf8(QByteArray("\xEF\xBB\xBF") + (header + "\r\n" + row + "\r\n").toUtf8()));
}

QTEST_GUILESS_MAIN(CalibrationStoreTest)
#include "tst_calibration_store.moc"
