/*
 * Opens the register's SQLite file and guards its transactions. Open checks the file before SQLite
 * touches it, then tries for a writable connection, making or migrating the schema under the write
 * lock. If writing is impossible it falls back to a read-only connection, and if even that cannot
 * be opened, to a private copy. The outcome is either a database or a fault, and error codes
 * become faults in one place, FaultFromCode. Callers bracket their own writes with Begin and
 * Commit, or Rollback.
 */
#include "register/register_database.h"

#include "record/regular_file.h"
#include "register/register_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <atomic>

#include <sys/stat.h>

namespace olvenor {

namespace {

// SQLite's primary result codes (the low byte of an extended one).
constexpr int kPermission = 3;
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kReadOnly = 8;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;

// Extended codes carry detail above the low byte: 517 is 2 * 256 + 5, so it gives 5, busy.
int Primary(int code)
{
    return code & 0xFF;
}

// These are the codes that let Open go on to reading. They are the same three that FaultFromCode
// reports as ReadOnly, and the two lists must stay in step.
bool CannotWrite(int code)
{
    const int primary = Primary(code);
    return primary == kReadOnly || primary == kCantOpen || primary == kPermission;
}

// Qt keeps connections by name for the whole process, and adding a name already in use replaces
// the older connection. The atomic counter gives each database its own, also when several threads
// open one.
QString NewConnectionName()
{
    static std::atomic<int> made{0};
    return QStringLiteral("olvenor-register-%1").arg(++made);
}

// What a database error says, as faults tell it.
RegisterFault FaultFromCode(const QString& path, int code, const QString& text)
{
    RegisterFault fault;
    fault.path = path;
    switch (Primary(code)) {
    case kBusy:
    case kLocked:
        fault.kind = RegisterFault::Kind::Busy;
        fault.reason = QStringLiteral("занят другой программой (%1)").arg(text);
        break;
    case kFull:
        fault.kind = RegisterFault::Kind::Full;
        fault.reason = QStringLiteral("диск заполнен (%1)").arg(text);
        break;
    case kReadOnly:
    case kCantOpen:
    case kPermission:
        fault.kind = RegisterFault::Kind::ReadOnly;
        fault.reason = QStringLiteral("запись невозможна (%1)").arg(text);
        break;
    case kNotADatabase:
        fault.kind = RegisterFault::Kind::NotRegister;
        fault.reason = QStringLiteral("файл не является базой данных реестра; он оставлен как "
                                      "есть");
        break;
    case kCorrupt:
        fault.kind = RegisterFault::Kind::Damaged;
        fault.reason = QStringLiteral("база данных повреждена (%1)").arg(text);
        break;
    default:
        fault.kind = RegisterFault::Kind::Failed;
        // The full code is shown, not the primary one, so the detail in its upper bits is kept.
        fault.reason = QStringLiteral("%1 (код %2)").arg(text).arg(code);
        break;
    }
    return fault;
}

RegisterFault Fault(const QString& path, RegisterFault::Kind kind, const QString& reason)
{
    return {kind, path, reason};
}

// Whether the file begins as every SQLite database does; an empty file is a database yet to be
// made. Nothing when it cannot be read.
std::optional<bool> LooksLikeDatabase(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // The signature is 15 characters and a zero byte; the explicit length 16 makes the zero part
    // of the comparison. A file with 1 to 15 bytes therefore fails, while one with none passes.
    const QByteArray header = file.read(16);
    return header.isEmpty() || header == QByteArray("SQLite format 3\0", 16);
}

QString NewerText(int version)
{
    return QStringLiteral("записан более новой версией программы (схема %1, эта версия знает %2)")
        .arg(version)
        .arg(kSchemaVersion);
}

// Runs one statement; its first value, or the error's code and text.
struct Ran {
    bool ok = false;
    QString value;
    int code = 0;
    QString text;
};

Ran Exec(QSqlDatabase& db, const QString& sql)
{
    // The query lives only for this call, so no statement stays open on the connection after it. A
    // statement without a result row leaves value empty with ok true.
    QSqlQuery query(db);
    Ran ran;
    ran.ok = query.exec(sql);
    if (!ran.ok) {
        ran.code = query.lastError().nativeErrorCode().toInt();
        ran.text = query.lastError().databaseText();
    } else if (query.next()) {
        ran.value = query.value(0).toString();
    }
    return ran;
}

} // namespace

// Opens nothing: Open fills db_ afterwards. The path is the register's own even when a copy is
// what gets opened, so faults name the file the user knows.
RegisterDatabase::RegisterDatabase(QString path, QString connection)
    : path_(std::move(path)), connection_(std::move(connection))
{
}

RegisterDatabase::~RegisterDatabase()
{
    if (db_.isValid())
        db_.close();
    // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member is
    // replaced by an empty one first.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

RegisterFault RegisterDatabase::FaultOf(const QSqlError& error) const
{
    return FaultFromCode(path_, error.nativeErrorCode().toInt(), error.databaseText());
}

// IMMEDIATE takes the write lock at once instead of at the first write. A busy register shows
// here, before any work is done, and what is read afterwards cannot be changed by another writer
// until the end.
std::optional<RegisterFault> RegisterDatabase::Begin()
{
    const Ran ran = Exec(db_, QStringLiteral("BEGIN IMMEDIATE"));
    if (ran.ok)
        return std::nullopt;
    return FaultFromCode(path_, ran.code, ran.text);
}

std::optional<RegisterFault> RegisterDatabase::Commit()
{
    const Ran ran = Exec(db_, QStringLiteral("COMMIT"));
    if (ran.ok)
        return std::nullopt;
    // A failed COMMIT, for instance on a busy file, can leave the transaction open, and the next
    // Begin would then fail. The fault returned is the commit's, whatever the rollback gives.
    Rollback();
    return FaultFromCode(path_, ran.code, ran.text);
}

void RegisterDatabase::Rollback()
{
    // The result is dropped on purpose: after some errors, such as a full disk, SQLite may have
    // rolled back already, and this statement then fails with nothing left to undo.
    Exec(db_, QStringLiteral("ROLLBACK"));
}

void RegisterDatabase::LimitPages(int pages)
{
    // Growth past this count fails as a full disk does, so callers see Kind::Full. The limit
    // belongs to this connection and is not stored in the file.
    Exec(db_, QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
}

RegisterDatabase::Opened RegisterDatabase::Open(const QString& path, const Options& options)
{
    using Kind = RegisterFault::Kind;
    const QFileInfo info(path);
    const bool exists = info.exists();
    if (info.isDir())
        return {nullptr, Fault(path, Kind::NotRegister, QStringLiteral("на месте файла — папка"))};
    // Anything but a regular file (a FIFO would hold the open for ever) is never opened.
    if (struct stat status{}; exists && ::stat(QFile::encodeName(path).constData(), &status) == 0)
        if (const QString reason = NotRegularFileReason(status.st_mode); !reason.isEmpty())
            return {nullptr, Fault(path, Kind::NotRegister, reason)};
    // The signature is checked before SQLite opens the file, so a foreign file is refused
    // unchanged. An empty one passes and can become a new register when opened for writing.
    if (exists) {
        QString error;
        const std::optional<bool> database = LooksLikeDatabase(path, &error);
        if (!database)
            return {nullptr,
                    Fault(path, Kind::ReadOnly, QStringLiteral("файл не читается: %1").arg(error))};
        if (!*database)
            return {nullptr, FaultFromCode(path, kNotADatabase, {})};
    } else if (options.access == Access::Read || !options.create) {
        // Reading does not create a register, nor does writing unless options.create is set.
        return {nullptr, Fault(path, Kind::Failed, QStringLiteral("файл не найден"))};
    } else if (!QDir().mkpath(info.absolutePath())) {
        return {nullptr, Fault(path, Kind::ReadOnly,
                               QStringLiteral("не удалось создать папку %1")
                                   .arg(QDir::toNativeSeparators(info.absolutePath())))};
    }

    const QString busy =
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qint64(options.busyWait.count()));
    // Opens a connection; the schema's state, or a fault, or nothing to say "cannot write here".
    struct Attempt {
        std::unique_ptr<RegisterDatabase> database;
        std::optional<SchemaState> state;
        std::optional<RegisterFault> fault;
        bool cannotWrite = false;
    };
    // The file parameter is what gets opened, path is what faults name; they differ for the
    // private copy. The caller must look at fault first, as a database object is present even on
    // failure.
    const auto attempt = [&](const QString& file, const QString& connectOptions) {
        Attempt result;
        result.database.reset(new RegisterDatabase(path, NewConnectionName()));
        RegisterDatabase& made = *result.database;
        made.db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), made.connection_);
        made.db_.setDatabaseName(file);
        made.db_.setConnectOptions(connectOptions);
        if (!made.db_.isValid()) {
            result.fault = Fault(path, Kind::Failed,
                                 QStringLiteral("нет драйвера SQLite для Qt (пакет "
                                                "libqt6sql6-sqlite)"));
            return result;
        }
        if (!made.db_.open()) {
            const int code = made.db_.lastError().nativeErrorCode().toInt();
            result.cannotWrite = CannotWrite(code);
            result.fault = made.FaultOf(made.db_.lastError());
            return result;
        }
        QString text;
        int code = 0;
        // SQLite touches the file at the first statement and not when opened, so a locked or
        // unreadable database can get past open() and fail here.
        result.state = ReadSchemaState(made.db_, &text, &code);
        if (!result.state) {
            result.cannotWrite = CannotWrite(code);
            result.fault = FaultFromCode(path, code, text);
            return result;
        }
        const SchemaState& state = *result.state;
        // Application id 0 with no tables is a new, empty database and is accepted; id 0 with
        // tables belongs to something else.
        if (state.applicationId != kRegisterApplicationId &&
            !(state.applicationId == 0 && state.tables == 0))
            result.fault = Fault(path, Kind::NotRegister,
                                 QStringLiteral("база данных другой программы, не реестр "
                                                "датчиков; она оставлена как есть"));
        else if (state.version > kSchemaVersion && state.readableFrom > kSchemaVersion)
            result.fault = Fault(path, Kind::Newer,
                                 NewerText(state.version) +
                                     QStringLiteral("; эта версия его не читает, обновите "
                                                    "программу"));
        made.version_ = state.version;
        return result;
    };

    QString readOnlyReason;
    if (options.access == Access::Write) {
        Attempt writing = attempt(path, busy);
        // Faults such as busy, damaged or foreign end the opening here; only an inability to write
        // goes on to the read-only way below.
        if (writing.fault && !writing.cannotWrite)
            return {nullptr, writing.fault};
        if (!writing.fault) {
            RegisterDatabase& db = *writing.database;
            const SchemaState& state = *writing.state;
            // A newer schema states the oldest version that may still write it. If this program
            // knew schema 3, a file of schema 5 with writableFrom 3 would be opened for writing,
            // one with 4 for reading only.
            if (state.version > kSchemaVersion && state.writableFrom > kSchemaVersion) {
                readOnlyReason = NewerText(state.version) + QStringLiteral(": он открыт только "
                                                                           "для чтения");
            } else {
                // Write-ahead logging lets readers work while one program writes, and FULL syncs
                // the log at each commit, so a committed event survives a power cut. The journal
                // mode stays with the file; the synchronous setting must be made on each
                // connection.
                const Ran wal = Exec(db.db_, QStringLiteral("PRAGMA journal_mode = WAL"));
                const Ran full =
                    wal.ok ? Exec(db.db_, QStringLiteral("PRAGMA synchronous = FULL")) : wal;
                std::optional<RegisterFault> fault =
                    full.ok ? db.Begin() : FaultFromCode(path, full.code, full.text);
                QString text;
                int code = 0;
                if (!fault) {
                    // Read again under the lock: another program may have made or migrated it
                    // since.
                    const std::optional<SchemaState> locked = ReadSchemaState(db.db_, &text, &code);
                    // The version read under the lock decides, not the earlier one, or two
                    // programs starting together could both migrate. If either step fails, text
                    // and code hold its error.
                    const bool migrated =
                        locked && (locked->version >= kSchemaVersion ||
                                   Migrate(db.db_, locked->version, &text, &code));
                    if (!migrated) {
                        db.Rollback();
                        fault = FaultFromCode(path, code, text);
                    } else {
                        // Reached even when nothing was migrated: the write lock taken by Begin
                        // has then shown that the file can be written.
                        fault = db.Commit();
                        // A migrated file is now at kSchemaVersion, while a newer file that may be
                        // written keeps its own higher number.
                        db.version_ = std::max(locked->version, kSchemaVersion);
                        // Marks the derived data as out of date after a migration, or when the
                        // same schema was filled under another derived version. A file of a newer
                        // schema is not marked.
                        db.derivedStale_ = locked->version < kSchemaVersion ||
                                           (locked->version == kSchemaVersion &&
                                            locked->derivedVersion != kDerivedVersion);
                    }
                }
                if (!fault) {
                    db.writable_ = true;
                    return {std::move(writing.database), std::nullopt};
                }
                // A file may open and refuse only the first write, so this fault too leads to
                // reading; any other ends here.
                if (fault->kind != Kind::ReadOnly)
                    return {nullptr, fault};
                if (state.tables == 0)
                    return {nullptr, fault}; // nothing to read either
            }
        }
        // Stays as it is if the newer schema has already given the reason.
        if (readOnlyReason.isEmpty())
            readOnlyReason = QStringLiteral("папка %1 недоступна для записи: реестр открыт "
                                            "только для чтения")
                                 .arg(QDir::toNativeSeparators(info.absolutePath()));
        if (!exists)
            return {nullptr, Fault(path, Kind::ReadOnly,
                                   QStringLiteral("файл не создан: папка %1 недоступна для записи")
                                       .arg(QDir::toNativeSeparators(info.absolutePath())))};
    }

    // The writing attempt has gone out of scope, so its connection is closed before this one is
    // opened.
    const QString readOnly = QStringLiteral("QSQLITE_OPEN_READONLY;") + busy;
    Attempt reading = attempt(path, readOnly);
    if (reading.fault && reading.cannotWrite) {
        // SQLite keeps a write-ahead log's index in a file beside the database; where that
        // cannot be made, the register is read from a private copy of its files.
        auto folder = std::make_unique<QTemporaryDir>();
        const QString copy = folder->filePath(QStringLiteral("register.sqlite"));
        const QString wal = path + QStringLiteral("-wal");
        // Events already committed may still be in the log alone, so it is copied along under the
        // matching name. If any part fails, the fault of the direct attempt is reported.
        const bool copied =
            folder->isValid() && QFile::copy(path, copy) &&
            (!QFile::exists(wal) || QFile::copy(wal, copy + QStringLiteral("-wal")));
        if (!copied)
            return {nullptr, reading.fault};
        // Opened without the read-only option, because SQLite must be able to make the log's index
        // beside the copy. Later changes to the register do not show in it.
        reading = attempt(copy, busy);
        // The database takes over the folder, which would otherwise be deleted at the end of this
        // block with the copy still open.
        if (reading.database)
            reading.database->copyFolder_ = std::move(folder);
    }
    if (reading.fault)
        return {nullptr, reading.fault};
    if (reading.state->tables == 0)
        return {nullptr, Fault(path, Kind::NotRegister, QStringLiteral("пустой файл"))};
    // Empty when the caller asked for reading, so a reason here means that writing was wanted and
    // not possible.
    reading.database->readOnlyReason_ = readOnlyReason;
    return {std::move(reading.database), std::nullopt};
}

} // namespace olvenor
