// Combining registers: another machine's data folder adds what is new, once; what is not a
// register of this program is refused whole.

#include "record/calibration_store.h"
#include "record/record_time.h"
#include "register/register_import.h"
#include "register/register_schema.h"
#include "register/register_text.h"
#include "tests/record/record_files.h"
#include "tests/record/without_access_override.h"
#include "tests/register/register_rig.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>

#include <sys/stat.h>

using namespace olvenor;
using olvenor::test::FileBytes;
using olvenor::test::RegisterRig;
using Kind = olvenor::RegisterFault::Kind;

// The kind column of the refusedFolders table passes through the meta-type system, which has to
// know the type. The macro specializes a Qt template, so it stands at global scope, outside the
// anonymous namespace.
Q_DECLARE_METATYPE(olvenor::RegisterFault::Kind)

namespace {

// The register of another machine: its own folder, technician and clock.
struct OtherMachine : RegisterRig {
    // The base rig is built before this body runs, so the author and the shifted clock apply to
    // what the machine does from here on. With minutesLater = 60 its events are an hour newer than
    // those of a machine left at 0.
    explicit OtherMachine(const QString& technician, int minutesLater = 0)
    {
        author.technician = technician;
        author.machine = technician + QStringLiteral("-ноутбук");
        now = now.addSecs(60 * minutesLater);
    }
    // Closed, so that the folder is as a USB stick brings it.
    QString Folder()
    {
        // The register cannot be used through this rig afterwards, so a test takes its ids and
        // counts first. Closing also matters to the rows that copy the database file alone: no
        // open connection may still hold part of its content.
        reg.reset();
        return data;
    }
};

// Runs statements on the file through a plain SQLite connection, past the register's own checks,
// to plant what the register would refuse to write. SQLite makes the file if it is not there,
// which the row with another program's database relies on.
bool Sql(const QString& path, const QStringList& statements)
{
    bool ok = true;
    {
        // The inner block ends the life of the handle and the queries before removeDatabase. Qt
        // would otherwise warn that the connection is still in use and leave those queries without
        // a working connection.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            // After the first failure ok stays false, so the remaining statements are passed over
            // and the caller gets false.
            if (ok && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    // Frees the fixed name for the next call. As the name is shared, one call cannot run inside
    // another.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

// The receiving rig gives its own author and clock, not those of the machine the folder came from.
// Its register must be open, so a rig whose Folder() has been called cannot be the target.
ImportResult Import(RegisterRig& into, const QString& folder)
{
    return ImportFolder(*into.reg, folder, into.author, into.Tick());
}

// Keeps the order of the history given, so a caller can check which tag is the newer. An event of
// these two kinds without a tag still adds an entry, an empty one.
QStringList Tags(const std::vector<HistoryEntry>& history)
{
    QStringList tags;
    for (const HistoryEntry& entry : history)
        if (entry.event.Kind() == EventKind::DetectorAdded ||
            entry.event.Kind() == EventKind::DetectorDescribed)
            tags << entry.event.data.value(QStringLiteral("tag")).toString();
    return tags;
}

} // namespace

// A slot ending in _data fills the rows for the test of the same name. The tests build their own
// rigs and folders, so none depends on what another left behind.
class RegisterImportTest : public QObject {
    Q_OBJECT

private slots:
    void importingTwiceAddsNothing();
    void importsTheFoldersCalibrationRecordsOnce();
    void refusedFolders_data();
    void refusedFolders();
    void twoFoldersNamingOneDetectorDifferently();
    void readOnlyFolder();
    void textsWrittenByOtherMeansAreKeptAndShownEscaped();
};

// An event is recognised by its id, so the number added in the first import has to come back as
// the number known in the second, with the register unchanged in between.
void RegisterImportTest::importingTwiceAddsNothing()
{
    OtherMachine field(QStringLiteral("Петров"));
    const QString id = field.Add(5, QStringLiteral("Котельная, ввод 2"));
    field.Correct(EventKind::SpanCorrection, 5, 42.8);
    field.Write(field.Event(EventKind::ThresholdWritten, 5, {{"threshold", 1}, {"value", 10}}));
    // Taken while the register is still open, since Folder() closes it. It includes the field
    // machine's own naming of the site and the line.
    const qint64 events = field.reg->EventCount();
    const QString folder = field.Folder();

    RegisterRig office;
    const qint64 before = office.reg->EventCount();
    ImportResult first = Import(office, folder);
    QVERIFY(!first.fault);
    // The site and the line were named on both machines: two events each, one site and one line
    // (known by their names).
    QCOMPARE(first.added, int(events));
    // Nothing is known at first although both machines named the same site and line: equal names
    // do not make equal events.
    QCOMPARE(first.known, 0);
    QCOMPARE(office.reg->Sites().size(), 1u);
    QCOMPARE(office.reg->Lines(office.site).size(), 1u);
    QCOMPARE(office.reg->EventCount(), before + first.added);
    // The detector is looked up by the id the field machine gave it, so the import must keep ids
    // as they are and not hand out new ones.
    const DetectorState detector = *office.reg->Detector(id);
    QCOMPARE(detector.tag, QStringLiteral("Котельная, ввод 2"));
    QCOMPARE(detector.threshold1, 10.0);
    QCOMPARE(detector.lastCalibrationSent, 42.8);
    QCOMPARE(office.reg->Site(office.site)->name, QStringLiteral("Котельная №3"));

    const ImportResult second = Import(office, folder);
    QVERIFY(!second.fault);
    QCOMPARE(second.added, 0);
    QCOMPARE(second.known, int(events));
    QCOMPARE(office.reg->EventCount(), before + first.added);
    // Compares the whole state, so that a second pass over the same events cannot shift a field
    // the checks above do not name.
    QCOMPARE(*office.reg->Detector(id), detector);
}

// Events made from a calibration file need ids that follow from the record itself. With fresh ids
// at each reading, the second import here would add the same calibration again.
void RegisterImportTest::importsTheFoldersCalibrationRecordsOnce()
{
    // An older tool's folder: calibrations.csv alone. Then the same folder once its register has
    // taken the file over: the records are the same events.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("old"));
    CalibrationRecord zero;
    zero.id = NewCalibrationId();
    // A fixed offset of three hours, 10800 seconds, keeps the record's time the same whatever zone
    // the test runs in.
    zero.time = QDateTime(QDate(2025, 10, 1), QTime(12, 0), QTimeZone(3 * 3600));
    zero.address = QStringLiteral("4");
    zero.kind = CalibrationKind::Zero;
    zero.sent = 0;
    zero.after = 0.1;
    // Nothing above makes the folder "old", so Append has to make it along with the file.
    QVERIFY(!CalibrationStore(folder).Append(zero));

    RegisterRig office;
    const ImportResult first = Import(office, folder);
    QVERIFY(!first.fault);
    QCOMPARE(first.added, 2);                    // the correction and the reading after it
    // The result is a temporary that goes at the end of the statement, so it is no longer there
    // when the second import reads the folder.
    QVERIFY(DetectorRegister::Open(folder).reg); // the other machine starts the new version
    const ImportResult second = Import(office, folder);
    QVERIFY(!second.fault);
    QCOMPARE(second.added, 0);
    // Two events but one calibration: the reading after the correction belongs to the same record.
    QCOMPARE(office.reg->Calibrations().size(), 1u);
}

// A row holds a function that makes the folder, not the folder itself. The rows are filled in
// before the test body has made its temporary directory and its office register, which the
// function takes as arguments.
void RegisterImportTest::refusedFolders_data()
{
    QTest::addColumn<std::function<QString(QTemporaryDir&, RegisterRig&)>>("make");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");
    using Make = std::function<QString(QTemporaryDir&, RegisterRig&)>;

    // Gives back an empty path when the file could not be made, which the test checks before it
    // imports. A row that was not set up is then not mistaken for a refusal.
    const auto inFolder = [](QTemporaryDir& dir, const std::function<bool(const QString&)>& make) {
        const QString folder = dir.filePath(QStringLiteral("stick"));
        QDir().mkpath(folder);
        return make(RegisterPath(folder)) ? folder : QString();
    };
    // Captures by copy, because the row is run after this function has returned and a reference to
    // inFolder would dangle.
    QTest::newRow("not a database") << Make([=](QTemporaryDir& dir, RegisterRig&) {
        return inFolder(dir, [](const QString& path) {
            // A SQLite file starts with a fixed header, which 8192 times 'x' does not have.
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(8192, 'x')) > 0;
        });
    }) << Kind::NotRegister << QStringLiteral("не является базой данных");
    QTest::newRow("another program's database") << Make([=](QTemporaryDir& dir, RegisterRig&) {
        return inFolder(dir, [](const QString& path) {
            // A sound database that even has a table named events, so the name of a table cannot
            // be enough to pass for a register.
            return Sql(path, {QStringLiteral("CREATE TABLE events(id TEXT)")});
        });
    }) << Kind::NotRegister << QStringLiteral("другой программы");
    // The 400 notes of 200 characters bring at least 80000 characters into the file, so that its
    // middle lies well past the header and in stored content.
    QTest::newRow("damaged pages") << Make([](QTemporaryDir& dir, RegisterRig&) {
        OtherMachine field(QStringLiteral("Петров"));
        for (int i = 0; i < 400; ++i)
            field.Write(field.Event(EventKind::Note, 1,
                                    {{"text", QString(200, QLatin1Char('a' + i % 26))}}));
        const QString folder = dir.filePath(QStringLiteral("damaged"));
        QDir().mkpath(folder);
        const QString path = RegisterPath(folder);
        // Folder() closes the register before the copy starts. The copy goes to dir, which
        // outlives the rig made in this function.
        QFile::copy(RegisterPath(field.Folder()), path);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        // Overwriting 12000 bytes from the middle leaves the start of the file intact. It still
        // passes for a database and has to be found damaged by its content.
        file.seek(file.size() / 2);
        file.write(QByteArray(12000, '\x5A'));
        return folder;
    }) << Kind::Damaged << QStringLiteral("повреждена");
    QTest::newRow("from a version this one cannot read")
        << Make([](QTemporaryDir& dir, RegisterRig&) {
               OtherMachine field(QStringLiteral("Петров"));
               const QString folder = dir.filePath(QStringLiteral("newer"));
               QDir().mkpath(folder);
               QFile::copy(RegisterPath(field.Folder()), RegisterPath(folder));
               // The user_version moves along with kSchemaVersion and so stays one ahead of this
               // program. The 99 is a fixed number and has to stay beyond what this program can
               // read.
               Sql(RegisterPath(folder),
                   {QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion + 1),
                    QStringLiteral("UPDATE register_info SET value = '99' WHERE key = "
                                   "'readable_from'")});
               return folder;
           })
        << Kind::Newer << QStringLiteral("более новой версией");
    // The office's own folder, whose register is open at the time. It is a valid register, so the
    // kind is Refused and not NotRegister.
    QTest::newRow("the register itself")
        << Make([](QTemporaryDir&, RegisterRig& office) { return office.data; }) << Kind::Refused
        << QStringLiteral("тот же реестр");
    // The directory exists but holds neither a register nor calibrations.csv, unlike the next row,
    // where the path itself is missing.
    QTest::newRow("neither file") << Make([](QTemporaryDir& dir, RegisterRig&) {
        return dir.path();
    }) << Kind::Refused << QStringLiteral("нет ни реестра");
    QTest::newRow("no such folder")
        << Make([](QTemporaryDir& dir, RegisterRig&) { return dir.filePath(QStringLiteral("x")); })
        << Kind::Refused << QStringLiteral("не найдена");
}

// A refusal is checked by its kind, by a text that names both the reason and the folder, and by
// what it leaves behind: the same event count in the office and the same bytes in the folder.
void RegisterImportTest::refusedFolders()
{
    // The comma in the signature lies inside parentheses, so the macro still sees two arguments.
    QFETCH(std::function<QString(QTemporaryDir&, RegisterRig&)>, make);
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    RegisterRig office;
    office.Add(5, QStringLiteral("Т-5"));
    const QString folder = make(dir, office);
    QVERIFY(!folder.isEmpty());
    const qint64 before = office.reg->EventCount();
    const QByteArray bytes = FileBytes(RegisterPath(folder));

    const ImportResult result = Import(office, folder);
    QVERIFY(result.fault);
    QCOMPARE(result.fault->kind, kind);
    const QString text = FaultText(*result.fault);
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.contains(folder), qPrintable(text));
    QCOMPARE(result.added, 0);
    QCOMPARE(office.reg->EventCount(), before);
    // The office's own file is left out, as that register is open here and not a foreign folder.
    if (folder != office.data)
        QCOMPARE(FileBytes(RegisterPath(folder)), bytes); // only read
}

// Folders can arrive in either order, so both orders are imported into fresh registers and have to
// end with the same detector, the same tag and the same id.
void RegisterImportTest::twoFoldersNamingOneDetectorDifferently()
{
    // Two technicians each found the detector at address 5 of the same line and each tagged it.
    OtherMachine first(QStringLiteral("Петров"));
    first.Add(5, QStringLiteral("Ввод 2"));
    const RegisterEvent span = first.Correct(EventKind::SpanCorrection, 5, 42.8).event;
    // An hour ahead of the first machine, so this tag is the newer one even when its folder is
    // imported first.
    OtherMachine second(QStringLiteral("Сидоров"), 60);
    second.Add(5, QStringLiteral("Котельная, ввод 2"));
    const RegisterEvent threshold =
        second
            .Write(second.Event(EventKind::ThresholdWritten, 5, {{"threshold", 2}, {"value", 20}}))
            .event;
    const QString firstFolder = first.Folder();
    const QString secondFolder = second.Folder();

    // The first folder meets no rival detector and the second meets one, so the joins add up to 0
    // + 1 = 1. The test macros return without a value and cannot be used in a function that
    // returns one, hence the warnings. The join itself is checked below.
    const auto combined = [&](const QStringList& order) {
        auto office = std::make_unique<RegisterRig>();
        int joined = 0;
        for (const QString& folder : order) {
            const ImportResult result = Import(*office, folder);
            if (result.fault)
                qWarning("%s", qPrintable(FaultText(*result.fault)));
            joined += result.joined;
        }
        if (joined != 1)
            qWarning("joined %d", joined);
        return office;
    };
    const std::unique_ptr<RegisterRig> one = combined({firstFolder, secondFolder});
    const std::unique_ptr<RegisterRig> other = combined({secondFolder, firstFolder});
    for (RegisterRig* office : {one.get(), other.get()}) {
        const std::vector<DetectorState> there = office->reg->DetectorsAt(office->line, 5);
        QCOMPARE(there.size(), 1u);
        const DetectorState& detector = there.front();
        QCOMPARE(detector.tag, QStringLiteral("Котельная, ввод 2")); // the newer
        // The calibration comes from the first machine and the threshold from the second, so the
        // joined detector carries the work of both.
        QCOMPARE(detector.lastCalibrationId, span.id);
        QCOMPARE(detector.threshold2, 20.0);
        const std::vector<HistoryEntry> history = office->reg->History(detector.id);
        // Both tags stay in the history, the newer first; joining does not remove the one that
        // lost.
        QCOMPARE(Tags(history),
                 (QStringList{QStringLiteral("Котельная, ввод 2"), QStringLiteral("Ввод 2")}));
        QVERIFY(std::any_of(history.begin(), history.end(), [&](const HistoryEntry& entry) {
            return entry.event.id == threshold.id;
        }));
        QVERIFY(std::any_of(history.begin(), history.end(), [](const HistoryEntry& entry) {
            return entry.event.Kind() == EventKind::DetectorsJoined;
        }));
        // Found under either machine's id.
        QCOMPARE(office->reg->Detector(detector.id)->tag, detector.tag);
    }
    // The id that survives must not depend on the order of import, or two offices with the same
    // folders would disagree about the detector.
    QCOMPARE(one->reg->DetectorsAt(one->line, 5).front().id,
             other->reg->DetectorsAt(other->line, 5).front().id);

    // Again: nothing new, no second join.
    const qint64 events = one->reg->EventCount();
    QCOMPARE(Import(*one, firstFolder).added, 0);
    QCOMPARE(Import(*one, secondFolder).added, 0);
    QCOMPARE(one->reg->EventCount(), events);
}

void RegisterImportTest::readOnlyFolder()
{
    OtherMachine field(QStringLiteral("Петров"));
    const QString id = field.Add(5, QStringLiteral("Т-5"));
    const QString folder = field.Folder();
    // 0500 lets the owner list and read but not create, so SQLite cannot put a journal or any
    // other file beside the database.
    QVERIFY(::chmod(QFile::encodeName(folder), 0500) == 0);
    // Gives write access back on every way out, a failed check or a skip included. Declared after
    // field, it runs before field is destroyed.
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder), 0700); });
    RegisterRig office;
    olvenor::test::WithoutAccessOverride asUser;
    // A process that may override file permissions would write to the folder regardless, and the
    // import would then prove nothing.
    if (!asUser.Lowered())
        QSKIP("file permissions cannot be made to apply to this process");
    const ImportResult result = Import(office, folder);
    // The message may be evaluated even when the check passes, so it looks for a fault before
    // reading one.
    QVERIFY2(!result.fault, result.fault ? qPrintable(FaultText(*result.fault)) : "");
    QCOMPARE(result.added, 3); // the site, the line, the detector
    QCOMPARE(office.reg->Detector(id)->tag, QStringLiteral("Т-5"));
}

void RegisterImportTest::textsWrittenByOtherMeansAreKeptAndShownEscaped()
{
    // The history is whole: what another writer put in is kept as it is, and shown harmless.
    OtherMachine field(QStringLiteral("Петров"));
    const QString id = field.Add(5, QStringLiteral("Т-5"));
    // The hex escape ends at '[', which is no hex digit, so the tag starts with the single
    // character U+001B followed by "[2J".
    const QString tag = QStringLiteral("\x1b[2J") + QString(10000, QChar(u'Ж'));
    RegisterEvent described = field.Event(EventKind::DetectorDescribed, 5, {{"tag", tag}});
    described.detector = id;
    // The event above is built but not written through the rig. The register is closed here and
    // the row is put in by plain SQL.
    const QString folder = field.Folder();
    // The last arg call fills %4 to %7 in one pass, so the inserted JSON is not searched for
    // further markers. The second row has a malformed id and time, to show that one bad row does
    // not cost the others.
    QVERIFY(Sql(
        RegisterPath(folder),
        {QStringLiteral("INSERT INTO events(id, kind, time, utc_ms, site, line, detector, "
                        "address, data) VALUES('%1', 'detector_described', '%2', %3, "
                        "'%4', '%5', '%6', 5, '%7')")
             .arg(described.id, RecordTime(described.time))
             .arg(described.time.toMSecsSinceEpoch())
             .arg(field.site, field.line, id,
                  QString::fromUtf8(QJsonDocument(described.data).toJson(QJsonDocument::Compact))),
         QStringLiteral("INSERT INTO events(id, kind, time, utc_ms, data) VALUES('not an "
                        "id', 'note', 'x', 0, '{}')")}));

    RegisterRig office;
    const ImportResult result = Import(office, folder);
    QVERIFY(!result.fault);
    QCOMPARE(result.unreadable, 1); // the row without an id
    const DetectorState detector = *office.reg->Detector(id);
    // All 10004 characters are still there: the import neither cuts nor cleans a text that came
    // from elsewhere.
    QCOMPARE(detector.tag, tag);
    QVERIFY(Printable(detector.tag).startsWith(QStringLiteral("\\x1B[2JЖЖ")));
    QVERIFY(TextFault(detector.tag, kTagField)); // and never taken from the keyboard so
}

QTEST_GUILESS_MAIN(RegisterImportTest)
#include "tst_register_import.moc"
