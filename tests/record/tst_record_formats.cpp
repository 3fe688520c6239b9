/*
 * Checks the text forms of the record in pairs of a writer and a reader: RecordTime with
 * ParseRecordTime, and CsvLine with ParseCsvLine; DataFolder is checked on its own. Qt Test calls
 * the slot ending in _data first, then runs the slot it is named after once for each row. Two
 * tests change TZ for the whole process, so they put it back before their first check: a check
 * that fails returns from the slot at once.
 */
#include "record/csv_line.h"
#include "record/data_folder.h"
#include "record/record_time.h"

#include <QDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace olvenor;

// The shapes every file of the service record shares: times, the data folder, CSV fields.
class RecordFormatsTest : public QObject {
    Q_OBJECT

private slots:
    void recordTime_data();
    void recordTime();
    void recordTimeRejects_data();
    void recordTimeRejects();
    void recordTimeReadInAnyZone_data();
    void recordTimeReadInAnyZone();
    void localTimeCarriesItsOffset();
    void zoneReadOnceIsTheSameZone_data();
    void zoneReadOnceIsTheSameZone();
    void dataFolder_data();
    void dataFolder();
    void csvRoundTrip_data();
    void csvRoundTrip();
    void csvMalformed_data();
    void csvMalformed();
};

void RecordFormatsTest::recordTime_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("text");
    const QDate day(2026, 12, 16);
    QTest::newRow("Moscow") << QDateTime(day, QTime(10, 15, 30, 123), QTimeZone(3 * 3600))
                            << "2026-12-16T10:15:30.123+03:00";
    // The reader refuses Z (see recordTimeRejects_data), so a zero offset has to be written out in
    // digits.
    QTest::newRow("zero offset is +00:00, never Z")
        << QDateTime(day, QTime(0, 0), QTimeZone(0)) << "2026-12-16T00:00:00.000+00:00";
    // The offset is -(10800 + 1800) = -12600 s. The sign covers hours and minutes together:
    // rounding the hours down would give -04:30.
    QTest::newRow("negative half hour")
        << QDateTime(day, QTime(23, 59, 59, 999), QTimeZone(-(3 * 3600 + 1800)))
        << "2026-12-16T23:59:59.999-03:30";
    // 10 ms must be padded to .010, as .10 would read as 100 ms.
    QTest::newRow("UTC") << QDateTime(day, QTime(7, 8, 9, 10), QTimeZone::utc())
                         << "2026-12-16T07:08:09.010+00:00";
}

void RecordFormatsTest::recordTime()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, text);
    QCOMPARE(RecordTime(moment), text);
    const QDateTime back = ParseRecordTime(text);
    QVERIFY(back.isValid());
    QCOMPARE(back.toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
    // Equal milliseconds only prove the same instant: 10:15+03:00 and 07:15+00:00 would pass the
    // line above, so the offset is compared too.
    QCOMPARE(back.offsetFromUtc(), moment.offsetFromUtc());
}

void RecordFormatsTest::recordTimeRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("no offset") << "2026-12-16T10:15:30.123";
    QTest::newRow("Z") << "2026-12-16T10:15:30.123Z";
    QTest::newRow("no milliseconds") << "2026-12-16T10:15:30+03:00";
    QTest::newRow("cut short") << "2026-12-16T10:15:30.123+03:";
    // Digits in the right places are not enough: 30 February and, in the next row, an offset of 19
    // hours are refused by their value.
    QTest::newRow("no such day") << "2026-02-30T10:15:30.123+03:00";
    QTest::newRow("offset too large") << "2026-12-16T10:15:30.123+19:00";
}

void RecordFormatsTest::recordTimeRejects()
{
    QFETCH(QString, text);
    QVERIFY(!ParseRecordTime(text).isValid());
}

void RecordFormatsTest::recordTimeReadInAnyZone_data()
{
    QTest::addColumn<QString>("text"); // written in Moscow (+03:00 all year)
    QTest::addColumn<QDateTime>("moment");

    const QTimeZone moscow(3 * 3600);
    // Berlin's clocks go from 02:00 to 03:00 on this night, so 02:30 does not exist there. A
    // reader that first took the text as local time would shift it.
    QTest::newRow("an hour Berlin skips")
        << "2026-03-29T02:30:00.000+03:00" << QDateTime(QDate(2026, 3, 29), QTime(2, 30), moscow);
    // Berlin's clocks go back from 03:00 to 02:00 on this night, so 02:30 comes twice there and
    // means two different instants.
    QTest::newRow("an hour Berlin repeats")
        << "2026-10-25T02:30:00.000+03:00" << QDateTime(QDate(2026, 10, 25), QTime(2, 30), moscow);
}

// A data folder travels between machines: a time is read by its own offset, whatever the zone
// of the machine reading it makes of its date and time.
void RecordFormatsTest::recordTimeReadInAnyZone()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, moment);
    const QByteArray zone = qgetenv("TZ");
    // qgetenv gives an empty array both for a variable set to nothing and for one not set; this
    // flag tells them apart when TZ is put back.
    const bool zoneSet = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library takes up a changed TZ here; it is called again after the old value is back.
    tzset();
    const QDateTime back = ParseRecordTime(text);
    if (zoneSet)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
    QVERIFY(back.isValid());
    QCOMPARE(back.toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
    QCOMPARE(back.offsetFromUtc(), 3 * 3600);
}

void RecordFormatsTest::localTimeCarriesItsOffset()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = RecordTime(now);
    // 29 characters: 10 of date, the T, 12 of time with milliseconds and 6 of offset.
    QCOMPARE(text.size(), 29);
    QCOMPARE(ParseRecordTime(text).toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
}

void RecordFormatsTest::zoneReadOnceIsTheSameZone_data()
{
    QTest::addColumn<QByteArray>("zone"); // TZ as the program finds it; empty: not set
    QTest::newRow("not set: the system's zone") << QByteArray();
    QTest::newRow("set by the user") << QByteArray("Europe/Berlin");
}

// Local times convert as before, summer and winter, and a zone the user set stays.
void RecordFormatsTest::zoneReadOnceIsTheSameZone()
{
    QFETCH(QByteArray, zone);
    const QByteArray saved = qgetenv("TZ");
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // Builds the two local times anew on each call, so that the second call converts again.
    // January and July are both asked, as a zone with summer time differs between them.
    const auto offsets = [] {
        return QList<int>{QDateTime(QDate(2026, 1, 15), QTime(12, 0)).offsetFromUtc(),
                          QDateTime(QDate(2026, 7, 15), QTime(12, 0)).offsetFromUtc()};
    };
    const QList<int> before = offsets();
    ReadLocalTimeZoneOnce();
    const QList<int> after = offsets();
    // Taken before TZ is put back, or the check below would see the saved value.
    const QByteArray nowSet = qgetenv("TZ");
    if (wasSet)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    QCOMPARE(after, before);
    if (!zone.isEmpty())
        QCOMPARE(nowSet, zone);
    // Equal lists before and after would also come from a zone ignored both times. One hour in
    // winter and two in summer show that Berlin was really in use.
    if (zone == "Europe/Berlin")
        QCOMPARE(after, (QList<int>{3600, 7200}));
}

void RecordFormatsTest::dataFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << ""
                           << ""
                           << "/home/op/.local/share/olvenor";
    // The slash at the end of the variable must not be doubled in the result.
    QTest::newRow("XDG_DATA_HOME") << ""
                                   << "/srv/data/"
                                   << "/srv/data/olvenor";
    QTest::newRow("relative XDG_DATA_HOME is ignored") << ""
                                                       << "data"
                                                       << "/home/op/.local/share/olvenor";
    // A chosen folder is taken as it stands: no olvenor is added below it, unlike the rows above.
    QTest::newRow("--data-dir wins") << "/tmp/visit"
                                     << "/srv/data"
                                     << "/tmp/visit";
    // The expected path is worked out when the test runs, as it depends on the current folder;
    // visit/.. has to be folded away.
    QTest::newRow("relative --data-dir") << "visit/../record"
                                         << "" << QDir::current().filePath("record");
}

void RecordFormatsTest::dataFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    QCOMPARE(DataFolder(chosen, xdgDataHome, QStringLiteral("/home/op")), expected);
}

void RecordFormatsTest::csvRoundTrip_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("line");
    // The empty last field still counts: the line ends in a comma, and reading it back must give
    // three fields, not two.
    QTest::newRow("plain") << QStringList{"COM1", "8.4", ""} << ","
                           << "COM1,8.4,";
    QTest::newRow("separator inside") << QStringList{"a,b", "c"} << ","
                                      << "\"a,b\",c";
    QTest::newRow("quotes doubled") << QStringList{"say \"ок\"", "x"} << ","
                                    << "\"say \"\"ок\"\"\",x";
    // With a semicolon as separator, the comma in 8,4 is plain text and needs no quotes.
    QTest::newRow("semicolon only matters as separator") << QStringList{"a;b", "8,4"} << ";"
                                                         << "\"a;b\";8,4";
    QTest::newRow("edge spaces kept") << QStringList{" lead", "trail "} << ","
                                      << "\" lead\",\"trail \"";
    QTest::newRow("only empties") << QStringList{"", "", ""} << ","
                                  << ",,";
    // One quote becomes four: the opening one, the quote doubled, and the closing one.
    QTest::newRow("one quote") << QStringList{"\""} << ","
                               << "\"\"\"\"";
}

void RecordFormatsTest::csvRoundTrip()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, separator);
    QFETCH(QString, line);
    QCOMPARE(CsvLine(fields, separator.front()), line);
    // ParseCsvLine returns an optional, so a refused line fails here even where the fields are all
    // empty.
    QCOMPARE(ParseCsvLine(line, separator.front()), std::optional<QStringList>(fields));
}

void RecordFormatsTest::csvMalformed_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("open quote") << "a,\"b,c";
    QTest::newRow("text after closing quote") << "\"a\"b,c";
    QTest::newRow("bare quote inside a field") << "a\"b,c";
    // The two quotes at the end read as one quote inside the field, so the field is still open
    // when the line stops.
    QTest::newRow("torn inside quotes") << "x,\"say \"\"";
}

void RecordFormatsTest::csvMalformed()
{
    QFETCH(QString, line);
    QVERIFY(!ParseCsvLine(line, QLatin1Char(',')));
}

QTEST_GUILESS_MAIN(RecordFormatsTest)
#include "tst_record_formats.moc"
