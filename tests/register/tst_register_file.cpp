// The register's file: what it refuses, what it opens read-only, and what survives a killed
// writer, a second program, a full disk and a lock held by another program.

#include "record/calibration_store.h"
#include "register/register_schema.h"
#include "tests/record/record_files.h"
#include "tests/record/without_access_override.h"
#include "tests/register/register_rig.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace olvenor;
using olvenor::test::FileBytes;
using olvenor::test::RegisterRig;
using Kind = olvenor::RegisterFault::Kind;

// Lets the fault kind be the type of a test data column. It has to stand outside any namespace and
// before the first addColumn with that type.
Q_DECLARE_METATYPE(olvenor::RegisterFault::Kind)

namespace {

// Runs SQL on a file with a connection of its own, as another program would.
bool Sql(const QString& path, const QStringList& statements)
{
    // Stays true only if the file opened and each statement worked. After the first failure the
    // remaining statements are skipped, so a file is never changed further on top of a failed
    // step.
    bool ok = true;
    {
        // The inner block ends the life of the handle and the queries before removeDatabase(). Qt
        // requires this: a connection removed while something still refers to it is reported as in
        // use, and its name could not be cleanly used again by the next call.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    return ok;
}

// Makes the folder first, since the tests call it for a data folder that does not exist yet.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A note with an empty place, so it needs no detector and counts as exactly one event. The author
// is made up here because some tests open the register without relying on the rig for one.
RegisterEvent Note(const QString& text)
{
    return MakeEvent(EventKind::Note,
                     {QStringLiteral("Иванов"), QStringLiteral("m"), QStringLiteral("p")},
                     QDateTime::currentDateTime(), {}, {{QStringLiteral("text"), text}});
}

} // namespace

// The tests work on a real file in a temporary folder and disturb it from outside the register:
// through a second connection, changed permissions, a page limit or the separate writer program.
// What they then check is the fault reported and what is still in the file.
class RegisterFileTest : public QObject {
    Q_OBJECT

private slots:
    void createsItsFolderAndFile();
    void refusesWhatIsNoRegister_data();
    void refusesWhatIsNoRegister();
    void newerVersion_data();
    void newerVersion();
    void readOnlyFolder();
    void fullDiskFailsTheWriteAndLeavesItForLater();
    void lockHeldByAnotherProgram();
    void twoProgramsWriteOneRegister();
    void killedWriterLosesNoAcknowledgedEvent();
    void takesOverCalibrationRecordsOnce();
};

void RegisterFileTest::createsItsFolderAndFile()
{
    RegisterRig rig;
    QVERIFY(rig.reg);
    QVERIFY(rig.reg->Writable());
    QCOMPARE(rig.reg->Path(), rig.data + QStringLiteral("/register.sqlite"));
    // The register's own connection is asked because `synchronous` is a setting of the connection
    // and is not stored in the file. Another connection would only report its own.
    QSqlQuery query(rig.reg->Database().Db());
    // Crash safety rests on these two: every commit reaches the disk, log included.
    QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
    QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    QCOMPARE(query.value(0).toInt(), 2); // FULL
    // This number is kept in the database header. It marks the file as a register, so it can be
    // told from the database of another program.
    QVERIFY(query.exec(QStringLiteral("PRAGMA application_id")) && query.next());
    QCOMPARE(query.value(0).toLongLong(), kRegisterApplicationId);
}

void RegisterFileTest::refusesWhatIsNoRegister_data()
{
    // Each row brings a function that puts something at the register's path. It runs in the test
    // itself, since the temporary folder does not exist while the table is being filled.
    QTest::addColumn<std::function<bool(const QString&)>>("make");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");

    // Repeated 100 times, the text is about 1800 bytes in UTF-8, longer than the 100-byte header
    // of an SQLite file. It is thus refused for what it holds and not for being too short.
    QTest::newRow("text") << std::function<bool(const QString&)>([](const QString& path) {
        return WriteFile(path, QByteArray("id,время\n1,2\n").repeated(100));
    }) << Kind::NotRegister
                          << QStringLiteral("не является базой данных");
    // A sound SQLite database with a table of its own. It opens without error, so the refusal has
    // to come from looking at whose it is.
    QTest::newRow("another program's database")
        << std::function<bool(const QString&)>([](const QString& path) {
               return QDir().mkpath(QFileInfo(path).path()) &&
                      Sql(path, {QStringLiteral("CREATE TABLE photos(name TEXT)"),
                                 QStringLiteral("INSERT INTO photos VALUES('a.jpg')")});
           })
        << Kind::NotRegister << QStringLiteral("другой программы");
    QTest::newRow("a folder") << std::function<bool(const QString&)>([](const QString& path) {
        return QDir().mkpath(path);
    }) << Kind::NotRegister << QStringLiteral("папка");
    // An open of it would wait for its other end for ever.
    QTest::newRow("a FIFO") << std::function<bool(const QString&)>([](const QString& path) {
        return QDir().mkpath(QFileInfo(path).path()) &&
               ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }) << Kind::NotRegister << QStringLiteral("именованный канал");
}

void RegisterFileTest::refusesWhatIsNoRegister()
{
    QFETCH(std::function<bool(const QString&)>, make);
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString path = RegisterPath(data);
    QVERIFY(make(path));
    // Bytes are compared for regular files only. A folder has none to read, and reading the FIFO
    // would block.
    const QByteArray before = QFileInfo(path).isFile() ? FileBytes(path) : QByteArray();

    DetectorRegister::Opened opened = DetectorRegister::Open(data);
    QVERIFY(!opened.reg);
    QVERIFY(opened.fault);
    QCOMPARE(opened.fault->kind, kind);
    QCOMPARE(opened.fault->path, path);
    const QString text = FaultText(*opened.fault);
    QVERIFY2(text.contains(path) && text.contains(reason), qPrintable(text));
    if (QFileInfo(path).isFile())
        QCOMPARE(FileBytes(path), before); // left as it was
    // Switching a database to write-ahead logging would leave this file or change the header. Its
    // absence shows that the refusal came before anything was set up.
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
}

void RegisterFileTest::newerVersion_data()
{
    QTest::addColumn<int>("readableFrom");
    QTest::addColumn<int>("writableFrom");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("writable");

    // A later version that only added what this one can pass over lets it write.
    const int now = kSchemaVersion;
    const int later = kSchemaVersion + 1;
    QTest::newRow("additions only") << now << now << true << true;
    QTest::newRow("readable, not writable") << now << later << true << false;
    QTest::newRow("not readable") << later << later << false << false;
}

void RegisterFileTest::newerVersion()
{
    QFETCH(int, readableFrom);
    QFETCH(int, writableFrom);
    QFETCH(bool, opens);
    QFETCH(bool, writable);
    RegisterRig rig;
    QVERIFY(rig.Write(Note(QStringLiteral("до обновления"))).added);
    // Closed before the file is altered from outside, so the changed version is met by a fresh
    // open.
    rig.reg.reset();
    const QString path = RegisterPath(rig.data);
    // Plays the later version: a higher user_version, a table this program does not know, and the
    // two bounds from the row.
    QVERIFY(Sql(path, {QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion + 1),
                       QStringLiteral("CREATE TABLE visits(id TEXT)"),
                       QStringLiteral("UPDATE register_info SET value = '%1' WHERE key = "
                                      "'readable_from'")
                           .arg(readableFrom),
                       QStringLiteral("UPDATE register_info SET value = '%1' WHERE key = "
                                      "'writable_from'")
                           .arg(writableFrom)}));

    // The rig's own open tells only whether it worked. When it did not, the register is opened
    // once more directly to get at the fault.
    QCOMPARE(rig.Open(), opens);
    if (!opens) {
        DetectorRegister::Opened opened = DetectorRegister::Open(rig.data);
        QCOMPARE(opened.fault->kind, Kind::Newer);
        QVERIFY(FaultText(*opened.fault).contains(QStringLiteral("обновите программу")));
        return;
    }
    QCOMPARE(rig.reg->Writable(), writable);
    QCOMPARE(rig.reg->EventCount(), 3); // the site, the line, the note
    const DetectorRegister::Written written = rig.Write(Note(QStringLiteral("после")));
    // A register that opens read-only must refuse the write with a fault of kind ReadOnly and give
    // its reason; with additions only, the same write goes through.
    QCOMPARE(written.added, writable);
    if (!writable) {
        QVERIFY(rig.reg->ReadOnlyReason().contains(QStringLiteral("более новой версией")));
        QCOMPARE(written.fault->kind, Kind::ReadOnly);
    }
    rig.reg.reset();
    // Never migrated back.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    {
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
        QCOMPARE(query.value(0).toInt(), kSchemaVersion + 1);
    }
    // The handle outlives the block above, so it is emptied by hand. Otherwise it would still
    // refer to the connection being removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void RegisterFileTest::readOnlyFolder()
{
    RegisterRig rig;
    QVERIFY(rig.Add(5, QStringLiteral("Котельная, ввод 2")).size() > 0);
    rig.reg.reset(); // closed: the log is folded in and its files go
    // Mode 0500 leaves the folder readable but lets no file be made in it. A write-ahead log needs
    // files beside the database, so an ordinary open for writing cannot work here.
    QVERIFY(::chmod(QFile::encodeName(rig.data), 0500) == 0);
    // Gives the rights back on each way out, the skip included, so that the temporary folder can
    // be removed. It is declared before `asUser` and therefore runs after that one is gone.
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(rig.data), 0700); });
    // Root passes over permission bits, so the test would prove nothing with those rights. If they
    // cannot be lowered, it is skipped.
    olvenor::test::WithoutAccessOverride asUser;
    if (!asUser.Lowered())
        QSKIP("file permissions cannot be made to apply to this process");

    QVERIFY(rig.Open());
    QVERIFY(!rig.reg->Writable());
    // The reason has to name the folder, which is where the rights need changing.
    QVERIFY2(rig.reg->ReadOnlyReason().contains(rig.data), qPrintable(rig.reg->ReadOnlyReason()));
    const std::vector<DetectorState> detectors = rig.reg->DetectorsAt(rig.line, 5);
    QCOMPARE(detectors.size(), 1u);
    QCOMPARE(detectors.front().tag, QStringLiteral("Котельная, ввод 2"));
    const DetectorRegister::Written written = rig.Write(Note(QStringLiteral("нельзя")));
    QVERIFY(!written.added);
    QCOMPARE(written.fault->kind, Kind::ReadOnly);
    QVERIFY(!QFile::exists(RegisterPath(rig.data) + QStringLiteral("-wal")));

    // Nothing to read and nowhere to make it: a fault that names the folder.
    const QString empty = rig.dir.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty) && ::chmod(QFile::encodeName(empty), 0500) == 0);
    DetectorRegister::Opened none = DetectorRegister::Open(empty);
    QVERIFY(!none.reg);
    QCOMPARE(none.fault->kind, Kind::ReadOnly);
    QVERIFY(FaultText(*none.fault).contains(empty));
}

void RegisterFileTest::fullDiskFailsTheWriteAndLeavesItForLater()
{
    RegisterRig rig;
    QSqlQuery query(rig.reg->Database().Db());
    QVERIFY(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
    // The limit is the number of pages the file has now, so the first page it needs beyond them
    // fails as it would on a full disk.
    rig.reg->Database().LimitPages(query.value(0).toInt());
    // Ends the statement before the write, as an unfinished one would keep a read open on the
    // register's own connection.
    query.finish();
    // In UTF-8 the text alone takes 3800 bytes, two for each letter.
    const RegisterEvent note = Note(QString(1900, QChar(u'Ж'))); // pages beyond the file's
    const DetectorRegister::Written failed = rig.Write(note);
    QVERIFY(!failed.added);
    QVERIFY(failed.fault);
    QCOMPARE(failed.fault->kind, Kind::Full);
    QVERIFY(FaultText(*failed.fault).contains(QStringLiteral("диск заполнен")));
    // The failed write must leave nothing behind. If the event's id were already on record, the
    // repeat below would add nothing.
    QVERIFY(!rig.reg->Event(note.id));

    // Lifts the limit again, as if room had been made on the disk.
    rig.reg->Database().LimitPages(1 << 30);
    QVERIFY(rig.Write(note).added); // the same event, written once there is room
    QCOMPARE(rig.reg->Event(note.id)->data, note.data);
}

void RegisterFileTest::lockHeldByAnotherProgram()
{
    DetectorRegister::Options options;
    // The lock is held for the whole attempt, so the write waits out its full time. A tenth of a
    // second keeps the test short.
    options.busyWait = std::chrono::milliseconds(100);
    RegisterRig rig(options);
    QSqlDatabase other =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    // The handle is emptied before its connection is removed. `hold` is declared later, so it is
    // already destroyed when this runs.
    const auto cleanup = qScopeGuard([&] {
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    });
    other.setDatabaseName(RegisterPath(rig.data));
    QVERIFY(other.open());
    QSqlQuery hold(other);
    // Takes the write lock at once, without writing anything. In write-ahead logging this stops
    // other writers but not readers.
    QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

    const RegisterEvent note = Note(QStringLiteral("ждёт"));
    const DetectorRegister::Written busy = rig.Write(note);
    QVERIFY(!busy.added);
    QCOMPARE(busy.fault->kind, Kind::Busy);
    QVERIFY(FaultText(*busy.fault).contains(QStringLiteral("другой программой")));
    QCOMPARE(rig.reg->DetectorsAt(rig.line, 1).size(), 0u); // reads go on meanwhile
    // Address 1 has no detector, so an empty list would also be the answer of a read that failed.
    // Only the missing fault shows that the read worked.
    QVERIFY(!rig.reg->ReadFault());

    QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    // The same event goes in once the lock is gone, so the busy attempt left no trace of it.
    QVERIFY(rig.Write(note).added);
}

void RegisterFileTest::twoProgramsWriteOneRegister()
{
    RegisterRig rig;
    QProcess writer;
    // The writer puts 200 notes into the same file while the loop below writes its own 200. Each
    // side has to wait for the other's lock; a write that gave up would fail the check in the loop
    // or end the writer with code 1.
    writer.start(QStringLiteral(REGISTER_WRITER_PATH), {rig.data, QStringLiteral("200")});
    QVERIFY(writer.waitForStarted());
    QStringList mine;
    for (int i = 0; i < 200; ++i) {
        const RegisterEvent note = Note(QStringLiteral("моя %1").arg(i));
        const DetectorRegister::Written written = rig.Write(note);
        QVERIFY2(written.added, written.fault ? qPrintable(FaultText(*written.fault)) : "");
        mine << note.id;
    }
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 0);
    const QStringList theirs = QString::fromLatin1(writer.readAllStandardOutput())
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The writer prints one id per line, each after its write has returned, so this is the list of
    // notes it was told are stored.
    QCOMPARE(theirs.size(), 200);
    for (const QString& id : mine + theirs)
        QVERIFY(rig.reg->Event(id));
    // 200 from here, 200 from the writer and the 2 the rig starts with. An exact total also rules
    // out notes stored twice.
    QCOMPARE(rig.reg->EventCount(), 402); // and the site and line
}

void RegisterFileTest::killedWriterLosesNoAcknowledgedEvent()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    // All rounds use one data folder, so from the second on the writer starts on a file that has
    // been through a kill before.
    for (int round = 0; round < 3; ++round) {
        QProcess writer;
        // Far more notes than are waited for, so the writer is still at work when it is killed.
        writer.start(QStringLiteral(REGISTER_WRITER_PATH), {data, QStringLiteral("100000")});
        QVERIFY(writer.waitForStarted());
        QByteArray printed;
        // Killed at a different point of a write each round: after 50, 120, 190 notes.
        while (printed.count('\n') < 50 + 70 * round) {
            // Waits for more output, and fails if none comes for ten seconds rather than hanging.
            QVERIFY(writer.waitForReadyRead(10000));
            printed += writer.readAllStandardOutput();
        }
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(10000));
        // Collects what was printed before the kill but not yet read. Those notes were
        // acknowledged too, so they have to be checked with the rest.
        printed += writer.readAllStandardOutput();
        const QList<QByteArray> lines = printed.split('\n');

        // The first open after the kill, so what was committed must come back from the log. The
        // register is closed again at the end of the round, before the next writer starts.
        DetectorRegister::Opened opened = DetectorRegister::Open(data);
        QVERIFY(opened.reg);
        QSqlQuery check(opened.reg->Database().Db());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        check.finish();
        for (const QByteArray& line : lines) {
            // A line cut by the kill was never whole, so never acknowledged.
            if (line.size() == 36)
                QVERIFY2(opened.reg->Event(QString::fromLatin1(line)), line.constData());
        }
    }
}

void RegisterFileTest::takesOverCalibrationRecordsOnce()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    CalibrationStore store(data);
    CalibrationRecord span;
    span.id = NewCalibrationId();
    span.time = QDateTime(QDate(2025, 11, 3), QTime(9, 30), QTimeZone(3 * 3600));
    span.port = QStringLiteral("COM1");
    span.device = QStringLiteral("/dev/ttyUSB0");
    span.address = QStringLiteral("7");
    span.checksum = QStringLiteral("5C81E037");
    span.kind = CalibrationKind::Span;
    span.sent = 42.8;
    span.before = 40.1;
    // Append() gives back a fault, so the negation means that it worked.
    QVERIFY(!store.Append(span));
    span.after = 42.7; // completed by the next reading
    // The same record under the same id, now with its reading. The register must make one
    // calibration of the two, with 42.7 as the value after.
    QVERIFY(!store.Append(span));
    const QByteArray csv = FileBytes(store.Path());

    // The second pass opens a register that has already taken the records over. The same counts
    // both times show that nothing is taken twice.
    for (int open = 0; open < 2; ++open) {
        DetectorRegister::Opened opened = DetectorRegister::Open(data);
        QVERIFY(opened.reg);
        const std::vector<CalibrationEntry> entries = opened.reg->Calibrations();
        QCOMPARE(entries.size(), 1u);
        QCOMPARE(entries.front().record.sent, 42.8);
        QCOMPARE(entries.front().record.before, 40.1);
        QCOMPARE(entries.front().record.after, 42.7);
        QCOMPARE(entries.front().record.checksum, QStringLiteral("5C81E037"));
        QCOMPARE(entries.front().record.address, QStringLiteral("7"));
        QCOMPARE(entries.front().record.time, span.time);
        QCOMPARE(opened.reg->Unassigned().size(), 2u); // no site named in the file
        // One calibration but two events: the correction and the reading after it are separate in
        // the register.
        QCOMPARE(opened.reg->EventCount(), 2);
    }
    QCOMPARE(FileBytes(store.Path()), csv); // only read

    // A record another tool adds later is taken over at the next start.
    CalibrationRecord zero = span;
    // The new id makes this a record of its own. It has no reading after it, so it brings one
    // event and the total goes from 2 to 3.
    zero.id = NewCalibrationId();
    zero.kind = CalibrationKind::Zero;
    zero.sent = 0;
    zero.after.reset();
    zero.time = span.time.addSecs(3600);
    QVERIFY(!store.Append(zero));
    DetectorRegister::Opened opened = DetectorRegister::Open(data);
    QCOMPARE(opened.reg->Calibrations().size(), 2u);
    QCOMPARE(opened.reg->EventCount(), 3);
}

QTEST_GUILESS_MAIN(RegisterFileTest)
#include "tst_register_file.moc"
