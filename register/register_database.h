#pragma once

#include "register/register_fault.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace olvenor {

// One connection to a register file, made on the thread that uses it (Qt's connections belong
// to their thread). The file is opened as the caller asks and as it allows:
// - missing: created (with its folder), when the caller may write;
// - not an SQLite database, or another program's: refused, and left untouched;
// - damaged pages: refused;
// - from a newer version: read-only when that version says this one can still read it, refused
//   otherwise; never migrated back or written;
// - in a folder or a file that cannot be written: read-only (over a private copy when SQLite
//   cannot keep its shared memory beside it).
// Crash safety: write-ahead log with synchronous=FULL, so an event is on the disk, log included,
// before its commit returns: a killed program loses nothing it was told was written, and so
// does a power cut (NORMAL would keep the database whole but could lose the last commits then).
class RegisterDatabase {
public:
    enum class Access { Write, Read };
    struct Options {
        Access access = Access::Write;
        bool create = true;                       // a missing file is created (Write only)
        std::chrono::milliseconds busyWait{5000}; // for a lock another program holds
    };

    // The open database, or why it could not be opened.
    struct Opened {
        std::unique_ptr<RegisterDatabase> database;
        std::optional<RegisterFault> fault;
    };
    static Opened Open(const QString& path, const Options& options);
    ~RegisterDatabase();

    RegisterDatabase(const RegisterDatabase&) = delete;
    RegisterDatabase& operator=(const RegisterDatabase&) = delete;

    QSqlDatabase& Db() { return db_; }
    const QString& Path() const { return path_; }
    bool Writable() const { return writable_; }
    // Why the register is read-only although writing was asked for; empty otherwise.
    const QString& ReadOnlyReason() const { return readOnlyReason_; }
    // The schema version the file has (higher than this program's for a newer one).
    int Version() const { return version_; }
    // The derived tables were folded by another version and must be built again.
    bool DerivedStale() const { return derivedStale_; }
    void DerivedRebuilt() { derivedStale_ = false; }

    // The fault a database error stands for.
    RegisterFault FaultOf(const QSqlError& error) const;

    // A transaction that takes the write lock at once (so that two programs never deadlock on
    // an upgrade from reading to writing); false with the fault when it cannot.
    std::optional<RegisterFault> Begin();
    std::optional<RegisterFault> Commit();
    void Rollback();

    // For tests: the largest size in pages the file may grow to, as a full disk stops it.
    void LimitPages(int pages);

private:
    RegisterDatabase(QString path, QString connection);

    QString path_;
    QString connection_;
    QSqlDatabase db_;
    std::unique_ptr<QTemporaryDir> copyFolder_; // the private copy of a read-only register
    bool writable_ = false;
    QString readOnlyReason_;
    int version_ = 0;
    bool derivedStale_ = false;
};

} // namespace olvenor
