// The register on a thread of its own, as the window uses it: opened when first used, writes in
// order, failures told once a spell and written when they pass, results delivered to the
// asker's thread.

#include "register/register_schema.h"
#include "register/register_service.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace olvenor;

namespace {

// Has no place, so it needs no site or detector in the register. The id is there as soon as the
// event is made, which lets a test match it with what Written reports.
RegisterEvent Note(const QString& text)
{
    return MakeEvent(EventKind::Note,
                     {QStringLiteral("Иванов"), QStringLiteral("m"), QStringLiteral("p")},
                     QDateTime::currentDateTime(), {}, {{QStringLiteral("text"), text}});
}

// Another program's hold on the register's write lock, while it lives.
class HeldLock {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a change to the file, so other
    // writers find it busy. If opening or locking fails, held_ stays false and the test has to ask
    // Held(). The connection name is fixed, so one such lock can live at a time.
    explicit HeldLock(const QString& path)
    {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db_.setDatabaseName(path);
        held_ = db_.open() && QSqlQuery(db_).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~HeldLock() { Release(); }
    bool Held() const { return held_; }
    // May be called more than once: the handle is invalid after the first call, so the destructor
    // finds nothing left to do.
    void Release()
    {
        if (db_.isValid()) {
            QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
            db_.close();
            // The member's handle has to go before removeDatabase, which otherwise reports the
            // connection as still in use.
            db_ = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        }
    }

private:
    QSqlDatabase db_;
    bool held_ = false;
};

// Asks through the service and waits for the answer. A negative result is a failure: -1 when there
// is no register to read, -2 when no answer came within 10 seconds.
int Count(RegisterService& service)
{
    std::optional<qint64> count;
    // Declared after count, so it is destroyed first. If the wait runs out, a late answer finds
    // its context gone and does not write to a dead variable.
    QObject context;
    service.Read<qint64>(
        &context, [](DetectorRegister* reg) { return reg ? reg->EventCount() : -1; },
        [&count](qint64 found) { count = found; });
    // The wait runs the event loop, without which the answer could not be delivered to this
    // thread.
    if (!QTest::qWaitFor([&] { return count.has_value(); }, 10000))
        return -2;
    return int(*count);
}

} // namespace

// In each test the temporary folder is declared before the service, so it outlives the service and
// the register in it.
class RegisterServiceTest : public QObject {
    Q_OBJECT

private slots:
    void opensOnlyWhenFirstUsed();
    void writesInOrderAndDeliversToTheAsker();
    void aLockHeldElsewhereIsToldOnceAndWaitedOut();
    void aFullDiskIsToldOnceAndWrittenWhenThereIsRoom();
    void aRegisterThatDoesNotOpenKeepsTheEvents();
    void refusedEventsAreDroppedAndTold();
    void noResultForAnAskerThatHasGone();
};

void RegisterServiceTest::opensOnlyWhenFirstUsed()
{
    QTemporaryDir dir;
    {
        RegisterService service(dir.path());
        // Lets pending events run, so that an opening queued by the constructor would show.
        QTest::qWait(0);
        QVERIFY(!QFile::exists(RegisterPath(dir.path())));
    }
    // Checked again after the service is gone: closing one that was not used must not make the
    // file either.
    QVERIFY(!QFile::exists(RegisterPath(dir.path())));
}

void RegisterServiceTest::writesInOrderAndDeliversToTheAsker()
{
    QTemporaryDir dir;
    RegisterService service(dir.path());
    // The spies are set up before the first write, as they record only what is signalled after
    // they are connected.
    QSignalSpy written(&service, &RegisterService::Written);
    QSignalSpy opened(&service, &RegisterService::Opened);
    std::vector<RegisterEvent> notes;
    for (int i = 0; i < 20; ++i) {
        notes.push_back(Note(QString::number(i)));
        service.Write(notes.back());
    }
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 20, 10000);
    QCOMPARE(service.Waiting(), 0);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(written.at(i).at(0).value<RegisterEvent>().id, notes.at(std::size_t(i)).id);
    // Twenty writes share one opening.
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().at(0).toBool(), true);

    Qt::HANDLE answeredOn = nullptr;
    QObject context;
    // The register is used without a check for null because Opened has just reported true.
    service.Read<int>(
        &context, [](DetectorRegister* reg) { return int(reg->EventCount()); },
        [&answeredOn](int) { answeredOn = QThread::currentThreadId(); });
    QTRY_VERIFY(answeredOn != nullptr);
    // The read runs on the service's thread, but its answer has to come on the thread of the
    // context, which is this one.
    QCOMPARE(answeredOn, QThread::currentThreadId());
    QCOMPARE(Count(service), 20);
}

void RegisterServiceTest::aLockHeldElsewhereIsToldOnceAndWaitedOut()
{
    QTemporaryDir dir;
    RegisterService service(dir.path());
    // Shortens the wait for a lock to 50 ms, so that the blocked writes fail soon.
    service.SetBusyWait(std::chrono::milliseconds(50));
    // The register has to exist before the lock is taken, so that it is the writing that fails and
    // not the making of the file.
    QCOMPARE(Count(service), 0); // opened, and made
    QSignalSpy failing(&service, &RegisterService::Failing);
    QSignalSpy recovered(&service, &RegisterService::Recovered);
    HeldLock lock(RegisterPath(dir.path()));
    QVERIFY(lock.Held());
    for (int i = 0; i < 3; ++i)
        service.Write(Note(QString::number(i)));
    service.Flush();
    QTRY_COMPARE(failing.size(), 1);
    QVERIFY(failing.first().at(0).toString().contains(QStringLiteral("другой программой")));
    // Failing was told once for the three writes, and all three are kept.
    QCOMPARE(service.Waiting(), 3);
    lock.Release();
    service.Write(Note(QStringLiteral("после"))); // a later write takes the kept ones along
    QTRY_COMPARE(recovered.size(), 1);
    // The three kept events and the later one, 3 + 1 = 4.
    QCOMPARE(recovered.first().at(0).toInt(), 4);
    // Recovery is not followed by another failure for the same spell.
    QCOMPARE(failing.size(), 1);
    QCOMPARE(Count(service), 4);
}

void RegisterServiceTest::aFullDiskIsToldOnceAndWrittenWhenThereIsRoom()
{
    QTemporaryDir dir;
    RegisterService service(dir.path());
    // Makes the register first, so that the limit meets the events and not the creation of the
    // tables.
    QCOMPARE(Count(service), 0);
    QSignalSpy failing(&service, &RegisterService::Failing);
    QSignalSpy recovered(&service, &RegisterService::Recovered);
    service.LimitPages(1);
    // 1900 Cyrillic letters take 3800 bytes in UTF-8, so the two notes need about 7600 bytes of
    // new room.
    service.Write(Note(QString(1900, QChar(u'Ж')))); // pages beyond the file's
    service.Write(Note(QString(1900, QChar(u'Ж'))));
    service.Flush();
    QTRY_COMPARE(failing.size(), 1);
    QVERIFY(failing.first().at(0).toString().contains(QStringLiteral("диск заполнен")));
    // 1 << 30 is over a billion pages, no limit in practice. The next write then takes the two
    // kept notes along, which makes three.
    service.LimitPages(1 << 30);
    service.Write(Note(QStringLiteral("место есть")));
    QTRY_COMPARE(recovered.size(), 1);
    QCOMPARE(Count(service), 3);
}

void RegisterServiceTest::aRegisterThatDoesNotOpenKeepsTheEvents()
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    {
        // The block closes the file, so its 4096 bytes are on disk before the service tries to
        // open it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096);
    }
    RegisterService service(dir.path());
    QSignalSpy failing(&service, &RegisterService::Failing);
    QSignalSpy recovered(&service, &RegisterService::Recovered);
    service.Write(Note(QStringLiteral("1")));
    service.Write(Note(QStringLiteral("2")));
    QTRY_COMPARE(failing.size(), 1);
    QVERIFY(failing.first().at(0).toString().contains(path));
    QCOMPARE(service.Waiting(), 2);
    // The technician moves the foreign file away: the register is made, and what was kept goes.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".bad")));
    // This write brings on the new attempt to open. The two kept events go in with it, so the
    // count is 2 + 1 = 3.
    service.Write(Note(QStringLiteral("3")));
    QTRY_COMPARE(recovered.size(), 1);
    QCOMPARE(Count(service), 3);
}

void RegisterServiceTest::refusedEventsAreDroppedAndTold()
{
    QTemporaryDir dir;
    RegisterService service(dir.path());
    QSignalSpy refused(&service, &RegisterService::Refused);
    QSignalSpy written(&service, &RegisterService::Written);
    service.Write(Note(QStringLiteral("a\x1b[2Jb")));
    // A refused event must not hold up the one behind it.
    service.Write(Note(QStringLiteral("дальше")));
    QTRY_COMPARE(written.size(), 1);
    // Needs no wait of its own: the refused event was queued first, so its signal has come by the
    // time the second is written.
    QCOMPARE(refused.size(), 1);
    QVERIFY(refused.first().at(1).toString().contains(QStringLiteral("U+001B")));
    // An event refused for its content would be refused again at each attempt, so it is dropped
    // and not kept as after a lock or a full disk.
    QCOMPARE(service.Waiting(), 0);
}

void RegisterServiceTest::noResultForAnAskerThatHasGone()
{
    QTemporaryDir dir;
    RegisterService service(dir.path());
    bool called = false;
    // On the heap, so that it can be destroyed while its question is still on the way.
    auto context = std::make_unique<QObject>();
    service.Read<int>(
        context.get(), [](DetectorRegister*) { return 1; }, [&called](int) { called = true; });
    context.reset();
    service.Flush();
    // Runs the events that are pending after the flush. An answer sent in spite of the missing
    // context would arrive here and set called.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(RegisterServiceTest)
#include "tst_register_service.moc"
