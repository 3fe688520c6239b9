#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace olvenor {

// The register's file under the data folder.
QString RegisterPath(const QString& dataFolder);

// Identifies the register's database among other SQLite files ("OLVR").
inline constexpr qint64 kRegisterApplicationId = 0x4F4C5652;

// The schema this version writes. A later version adds tables, columns and event kinds in
// migrations and says, in register_info, from which version on the register may still be read
// ("readable_from") and written ("writable_from"): an older program opens a newer register for
// writing when only additions were made that it can ignore, read-only when it can still read it,
// and not at all otherwise.
inline constexpr int kSchemaVersion = 2;

// The derived tables (sites, lines, detectors, cylinders) are a fold over the events. A version
// that folds differently raises this, and the tables are built again from the events.
inline constexpr int kDerivedVersion = 1;

struct SchemaState {
    qint64 applicationId = 0;
    int version = 0;
    int tables = 0;
    int readableFrom = 0;
    int writableFrom = 0;
    int derivedVersion = 0;
};

// Reads what the file says about itself; the database's error when it cannot.
std::optional<SchemaState> ReadSchemaState(QSqlDatabase& db, QString* error, int* code);

// Brings a database of version `from` (0: empty) to kSchemaVersion, inside the caller's
// transaction. False with the database's error when a step fails.
bool Migrate(QSqlDatabase& db, int from, QString* error, int* code);

} // namespace olvenor
