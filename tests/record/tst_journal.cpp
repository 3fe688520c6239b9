/*
 * Drives the journal with a clock and a write function that the tests control, and compares the
 * day files byte for byte. Faults() lists ways the file stops being writable, each with its way
 * back, and the fault test runs once per entry. Other tests give JournalRig a write function of
 * their own, so that the disk fills in the middle of a line or another program appends behind a
 * torn one. The last two run journal_writer as separate processes, two at once and then one that
 * is killed, and read the folder afterwards.
 */
#include "record/journal.h"
#include "tests/record/record_files.h"
#include "tests/record/without_access_override.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace olvenor;
using olvenor::test::FileBytes;
using olvenor::test::FolderLines;

namespace {

const QTimeZone kMoscow(3 * 3600);

// A journal over a fresh data folder whose clock the test sets.
struct JournalRig {
    // Members are built in this order and destroyed in reverse: data needs dir, and the journal,
    // which reads now, goes before the folder it writes to is removed.
    QTemporaryDir dir;
    QString data = dir.filePath(QStringLiteral("visit/record")); // missing: the journal makes it
    QDateTime now{QDate(2026, 12, 16), QTime(10, 15, 30, 123), kMoscow};
    Journal journal;

    // The clock reads now at each call, so a test moves time by assigning to it. The lambda holds
    // this, so a rig must stay where it was built.
    explicit JournalRig(WriteCall write = {})
        : journal(
              data, [this] { return now; }, std::move(write))
    {
    }
    QString Today() const { return journal.FilePath(now.date()); }
    // An empty result does not prove that the line reached the file: a later failure in the same
    // outage is not returned again. Missed() and NotesOwed() tell what is outstanding.
    std::optional<WriteFault> Write(const QString& text, Journal::Kind kind = Journal::Kind::Event)
    {
        return journal.Write(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                             QStringLiteral("1"), text, kind);
    }
};

QByteArray Line(const QString& time, const QString& text)
{
    return (time + QStringLiteral("\tCOM1\t/dev/ttyUSB0\t1\t") + text).toUtf8();
}

// A disk that is full while this says so.
bool gDiskFull = false;

long long WriteToDisk(int fd, const char* data, std::size_t size)
{
    if (gDiskFull) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

// Ways the journal's file can stop being writable, each with its way back.
struct Fault {
    const char* name;
    int error;           // errno the system gives, or 0 when the journal refuses the file itself
    const char* refusal; // why it does then
    std::function<bool(const QString& folder, const QString& file)> make;
    std::function<bool(const QString& folder, const QString& file)> mend;

    QString Reason() const { return error ? qt_error_string(error) : QString::fromUtf8(refusal); }
};

const std::vector<Fault>& Faults()
{
    static const std::vector<Fault> faults = {
        {"a file in the folder's place", ENOTDIR, nullptr,
         [](const QString& folder, const QString&) {
             // The parent has to exist before a plain file can take the folder's name. Opening a
             // path below that file then fails with ENOTDIR.
             QFile file(folder);
             return QDir().mkpath(QFileInfo(folder).path()) && file.open(QIODevice::WriteOnly);
         },
         [](const QString& folder, const QString&) { return QFile::remove(folder); }},
        {"a folder in the file's place", 0, "это не обычный файл, а папка",
         [](const QString&, const QString& file) { return QDir().mkpath(file); },
         [](const QString&, const QString& file) { return QDir().rmdir(file); }},
        {"disk full", ENOSPC, nullptr,
         [](const QString& folder, const QString&) {
             // Only writes through WriteToDisk fail; the folder is there. The flag outlives the
             // rig, so mend has to clear it before another test uses WriteToDisk.
             gDiskFull = true;
             return QDir().mkpath(folder);
         },
         [](const QString&, const QString&) {
             gDiskFull = false;
             return true;
         }},
        {"folder not writable", EACCES, nullptr,
         [](const QString& folder, const QString&) {
             // Mode 0500 lets the owner list and enter the folder but not create files in it. It
             // stops the journal only while the day's file is missing, since an existing file can
             // still be opened for writing.
             return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder), 0500) == 0;
         },
         [](const QString& folder, const QString&) {
             return ::chmod(QFile::encodeName(folder), 0700) == 0;
         }},
    };
    return faults;
}

} // namespace

class JournalTest : public QObject {
    Q_OBJECT

private slots:
    void lineHasItsFields();
    void newFileAfterMidnight();
    void fileRemovedWhileOpenIsMadeAgain();
    void faultReportedOnceThenResumes_data();
    void faultReportedOnceThenResumes();
    void notesTypedWhileItFailsAreWrittenOnceItWorks_data();
    void notesTypedWhileItFailsAreWrittenOnceItWorks();
    void lineTornByFullDiskIsCutOff();
    void tornLineFollowedByAnotherWritersStays();
    void twoWritersNeverTearLines();
    void killedWriterKeepsEveryAnnouncedLine();
};

void JournalTest::lineHasItsFields()
{
    JournalRig rig;
    QVERIFY(!rig.Write(QStringLiteral("Запрос данных - ок")));
    rig.now = rig.now.addMSecs(1);
    // Tab, line feed and carriage return each become one space, or they would split the line into
    // more fields or lines. The carriage return and line feed before the c therefore come out as
    // two spaces.
    QVERIFY(!rig.journal.Write(QStringLiteral("COM\t2"), QStringLiteral("/dev/x\ny"),
                               QStringLiteral("128"), QStringLiteral("a\tb\r\nc")));
    QCOMPARE(rig.Today(), rig.data + QStringLiteral("/journal/2026-12-16.tsv"));
    QCOMPARE(FileBytes(rig.Today()),
             Line(QStringLiteral("2026-12-16T10:15:30.123+03:00"),
                  QStringLiteral("Запрос данных - ок")) +
                 "\n2026-12-16T10:15:30.124+03:00\tCOM 2\t/dev/x y\t128\ta b  c\n");
}

void JournalTest::newFileAfterMidnight()
{
    JournalRig rig;
    // 23:59:59.999 here is 20:59:59.999 in UTC. A date taken from UTC would put both lines in the
    // file for the 16th; the clock's own offset puts the second in the 17th's.
    rig.now = QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 999), kMoscow);
    QVERIFY(!rig.Write(QStringLiteral("before")));
    rig.now = rig.now.addMSecs(1);
    QVERIFY(!rig.Write(QStringLiteral("after")));
    // The clock stepped back: the line goes where its own time says.
    rig.now = rig.now.addMSecs(-2);
    QVERIFY(!rig.Write(QStringLiteral("stepped back")));
    QCOMPARE(
        FileBytes(rig.journal.FilePath(QDate(2026, 12, 16))),
        Line(QStringLiteral("2026-12-16T23:59:59.999+03:00"), QStringLiteral("before")) + '\n' +
            Line(QStringLiteral("2026-12-16T23:59:59.998+03:00"), QStringLiteral("stepped back")) +
            '\n');
    QCOMPARE(FileBytes(rig.journal.FilePath(QDate(2026, 12, 17))),
             Line(QStringLiteral("2026-12-17T00:00:00.000+03:00"), QStringLiteral("after")) + '\n');
}

void JournalTest::fileRemovedWhileOpenIsMadeAgain()
{
    JournalRig rig;
    QVERIFY(!rig.Write(QStringLiteral("first")));
    // On POSIX systems a file still open can be removed, and writes to it go on succeeding without
    // reaching any visible path. The second line turns up only if the journal does not go on
    // writing to a removed file.
    QVERIFY(QDir(rig.journal.Folder()).removeRecursively());
    QVERIFY(!rig.Write(QStringLiteral("second")));
    QCOMPARE(FileBytes(rig.Today()),
             Line(QStringLiteral("2026-12-16T10:15:30.123+03:00"), QStringLiteral("second")) +
                 '\n');
}

void JournalTest::faultReportedOnceThenResumes_data()
{
    QTest::addColumn<int>("fault");
    for (std::size_t i = 0; i < Faults().size(); ++i)
        QTest::newRow(Faults()[i].name) << int(i);
}

void JournalTest::faultReportedOnceThenResumes()
{
    QFETCH(int, fault);
    const Fault& kind = Faults()[std::size_t(fault)];
    JournalRig rig(WriteToDisk);
    const test::WithoutAccessOverride asAnyUser; // gone before rig's folder is removed
    // A root that keeps its access override writes into a 0500 folder all the same, so this row
    // would see no fault.
    if (kind.error == EACCES && !asAnyUser.Lowered())
        QSKIP("permissions do not stop this root; the other rows cover the same path");
    const QString folder = rig.journal.Folder();
    QVERIFY(kind.make(folder, rig.Today()));

    const std::optional<WriteFault> first = rig.Write(QStringLiteral("один"));
    QVERIFY(first);
    QCOMPARE(first->path, rig.Today());
    QCOMPARE(first->reason, kind.Reason());
    QVERIFY(JournalFaultText(*first).contains(rig.Today() + QStringLiteral(": ") + first->reason));
    QVERIFY(!rig.Write(QStringLiteral("два"))); // reported once, not per line
    QCOMPARE(rig.journal.Missed(), 2);

    QVERIFY(kind.mend(folder, rig.Today()));
    QVERIFY(!rig.Write(QStringLiteral("три")));
    QCOMPARE(rig.journal.Missed(), 0);
    const QString time = QStringLiteral("2026-12-16T10:15:30.123+03:00");
    QCOMPARE(FileBytes(rig.Today()), Line(time, QStringLiteral("Пропущено строк журнала: 2")) +
                                         '\n' + Line(time, QStringLiteral("три")) + '\n');

    // A new outage is a new report.
    QVERIFY(QDir(folder).removeRecursively());
    // The folder had to go first: a plain file cannot take the name of an existing folder, a
    // folder cannot take the day file's name while the file is there, and mode 0500 only stops new
    // files.
    QVERIFY(kind.make(folder, rig.Today()));
    QVERIFY(rig.Write(QStringLiteral("четыре")));
    QVERIFY(kind.mend(folder, rig.Today()));
}

void JournalTest::notesTypedWhileItFailsAreWrittenOnceItWorks_data()
{
    QTest::addColumn<QString>("outage");    // E: an event, N: a note, written while it fails
    QTest::addColumn<QStringList>("after"); // the lines that then come, each after its time

    // Each line of the outage comes a second after the one before, from 10:15:31.
    const QString resumed = QStringLiteral("10:15:35.000 снова");
    QTest::newRow("a note alone") << "N"
                                  << QStringList{QStringLiteral("10:15:31.000 Заметка: один"),
                                                 resumed};
    // Events are only counted, notes are kept with their times: the events at 31 and 33 s become
    // the count of 2, stamped with the time of the line that got through, 10:15:35.
    QTest::newRow("notes among events")
        << "ENEN"
        << QStringList{QStringLiteral("10:15:35.000 Пропущено строк журнала: 2"),
                       QStringLiteral("10:15:32.000 Заметка: один"),
                       QStringLiteral("10:15:34.000 Заметка: два"), resumed};
    // The line that gets through is a note: the owed ones go before it, and it is not kept again.
    QTest::newRow("a note gets through")
        << "NN!"
        << QStringList{QStringLiteral("10:15:31.000 Заметка: один"),
                       QStringLiteral("10:15:32.000 Заметка: два"),
                       QStringLiteral("10:15:35.000 Заметка: снова")};
}

// The disk is full for a while: the notes typed meanwhile reach the file once it has room, each
// with the time it was typed, after the count of the events lost and before the line that got
// through.
void JournalTest::notesTypedWhileItFailsAreWrittenOnceItWorks()
{
    QFETCH(QString, outage);
    QFETCH(QStringList, after);
    bool full = false;
    JournalRig rig([&full](int fd, const char* data, std::size_t size) -> long long {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    });
    const QDateTime start = rig.now;
    full = true;
    int second = 0;
    int notes = 0;
    for (const QChar step : outage) {
        // The clock starts at 30.123 s, so the first step lands on 30.123 + 1 - 0.123 = 31.000 s.
        // The ! writes nothing here; it only marks the last line as a note.
        rig.now = start.addMSecs(++second * 1000 - 123);
        if (step == QLatin1Char('N')) {
            const QString text =
                notes++ == 0 ? QStringLiteral("Заметка: один") : QStringLiteral("Заметка: два");
            rig.Write(text, Journal::Kind::Note);
        } else if (step == QLatin1Char('E')) {
            rig.Write(QStringLiteral("Запрос данных - ок"));
        }
    }
    full = false;
    rig.now = start.addMSecs(5000 - 123);
    const bool noteGetsThrough = outage.endsWith(QLatin1Char('!'));
    QVERIFY(!rig.Write(noteGetsThrough ? QStringLiteral("Заметка: снова") : QStringLiteral("снова"),
                       noteGetsThrough ? Journal::Kind::Note : Journal::Kind::Event));
    QCOMPARE(rig.journal.Missed(), 0);
    QCOMPARE(rig.journal.NotesOwed(), 0);

    QByteArray expected;
    for (const QString& line : after)
        expected += Line(QStringLiteral("2026-12-16T") + line.section(QLatin1Char(' '), 0, 0) +
                             QStringLiteral("+03:00"),
                         line.section(QLatin1Char(' '), 1)) +
                    '\n';
    QCOMPARE(FileBytes(rig.Today()), expected);
    // Written once: the next line brings none of them again.
    QVERIFY(!rig.Write(QStringLiteral("дальше")));
    QCOMPARE(FileBytes(rig.Today()).count("Заметка: один"), 1);
}

void JournalTest::lineTornByFullDiskIsCutOff()
{
    // A disk with `room` bytes left; -1: as much as needed.
    long long room = -1;
    JournalRig rig([&room](int fd, const char* data, std::size_t size) -> long long {
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        // Gives a short count when the line does not fit, as write does; the call for the rest
        // finds room at 0 and fails.
        if (room > 0)
            size = std::min<std::size_t>(size, std::size_t(room));
        const ssize_t written = ::write(fd, data, size);
        if (room > 0 && written > 0)
            room -= written;
        return written;
    });
    const QString time = QStringLiteral("2026-12-16T10:15:30.123+03:00");
    QVERIFY(!rig.Write(QStringLiteral("первая")));
    // Ten bytes take just the date, 2026-12-16, of the second line.
    room = 10;
    const std::optional<WriteFault> fault = rig.Write(QStringLiteral("вторая"));
    QVERIFY(fault);
    QCOMPARE(fault->reason, qt_error_string(ENOSPC));
    QVERIFY(!rig.Write(QStringLiteral("третья")));
    room = -1;
    QVERIFY(!rig.Write(QStringLiteral("четвёртая")));
    // The part of the second line that went in would read as a line of its own: it is gone, and
    // the line counted among those missed.
    QCOMPARE(FileBytes(rig.Today()), Line(time, QStringLiteral("первая")) + '\n' +
                                         Line(time, QStringLiteral("Пропущено строк журнала: 2")) +
                                         '\n' + Line(time, QStringLiteral("четвёртая")) + '\n');
}

// Another program's line after the torn part: cutting back would take it too, so both stay.
void JournalTest::tornLineFollowedByAnotherWritersStays()
{
    // One pass through the states per outage: Part takes ten bytes and moves to Full, Full fails
    // one call and moves back to Whole, so the third line goes through.
    enum { Whole, Part, Full } disk = Whole;
    QString path;
    JournalRig rig([&](int fd, const char* data, std::size_t size) -> long long {
        switch (disk) {
        case Whole:
            return ::write(fd, data, size);
        case Part: {
            disk = Full; // for the rest
            const ssize_t written = ::write(fd, data, std::min<std::size_t>(size, 10));
            // The other program's line is in the file before the journal learns of the short
            // count, as other is flushed and closed when this block is left.
            QFile other(path);
            if (!other.open(QIODevice::Append) || other.write("B-line\n") != 7)
                return -1;
            return written;
        }
        case Full:
            break;
        }
        disk = Whole;
        errno = ENOSPC;
        return -1;
    });
    path = rig.Today();
    const QString time = QStringLiteral("2026-12-16T10:15:30.123+03:00");
    QVERIFY(!rig.Write(QStringLiteral("первая")));
    disk = Part;
    QVERIFY(rig.Write(QStringLiteral("вторая")));
    QVERIFY(!rig.Write(QStringLiteral("третья")));
    // The torn part and the other program's text share a line, 2026-12-16B-line. That line is
    // ended, so the count starts a new one directly.
    QCOMPARE(FileBytes(rig.Today()), Line(time, QStringLiteral("первая")) + '\n' +
                                         Line(time, QStringLiteral("вторая")).left(10) +
                                         "B-line\n" +
                                         Line(time, QStringLiteral("Пропущено строк журнала: 1")) +
                                         '\n' + Line(time, QStringLiteral("третья")) + '\n');
}

void JournalTest::twoWritersNeverTearLines()
{
    QTemporaryDir dir;
    const int count = 10000;
    QProcess writers[2];
    const char* tags[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i)
        writers[i].start(QStringLiteral(JOURNAL_WRITER_PATH),
                         {dir.path(), QString::fromLatin1(tags[i]), QString::number(count)});
    for (QProcess& writer : writers) {
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);
    }
    // The number expected next from each writer. Lines of A and B may mix in any order, but within
    // a tag the numbers must run from 0 without a gap, repeat or swap.
    int next[2] = {0, 0};
    const QList<QByteArray> lines = FolderLines(dir.filePath(QStringLiteral("journal")));
    QCOMPARE(lines.size(), 2 * count);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields.at(1), "COM1");
        const QList<QByteArray> words = fields.at(4).split(' ');
        const int writer = words.at(0) == "A" ? 0 : 1;
        QCOMPARE(fields.at(4), QStringLiteral("%1 %2 Запрос данных - ок")
                                   .arg(QLatin1String(tags[writer]))
                                   .arg(next[writer])
                                   .toUtf8());
        ++next[writer];
    }
}

void JournalTest::killedWriterKeepsEveryAnnouncedLine()
{
    QTemporaryDir dir;
    QProcess writer;
    writer.start(QStringLiteral(JOURNAL_WRITER_PATH), {dir.path(), QStringLiteral("K"), "0"});
    QByteArray announced;
    // Ends at 500 announced lines, 0 to 499, or after 10 s without output, which the check on last
    // then fails.
    while (announced.count('\n') < 500 && writer.waitForReadyRead(10000))
        announced += writer.readAllStandardOutput();
    writer.kill(); // SIGKILL
    QVERIFY(writer.waitForFinished(10000));
    // A crash exit shows the writer was still running when it was killed, not stopped by an error
    // of its own.
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    announced += writer.readAllStandardOutput();
    announced.truncate(announced.lastIndexOf('\n') + 1);
    // The text ends in a line end, so split gives one empty piece more: 0, 1, 2 and an empty one
    // for three line ends, and index 3 - 1 holds the 2.
    const int last = announced.split('\n').at(announced.count('\n') - 1).toInt();
    QVERIFY(last >= 499);

    const QList<QByteArray> lines = FolderLines(dir.filePath(QStringLiteral("journal")));
    // Numbers start at 0, so last + 1 lines are the least there must be. More are fine: a line can
    // be written and the writer killed before announcing it.
    QVERIFY(lines.size() > last);
    for (int i = 0; i <= last; ++i) {
        QVERIFY2(lines.at(i).endsWith(QStringLiteral("\tK %1 Запрос данных - ок").arg(i).toUtf8()),
                 lines.at(i).constData());
    }
}

QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
