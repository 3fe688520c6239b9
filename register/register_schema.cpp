#include "register/register_schema.h"

#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <vector>

namespace olvenor {

namespace {

// Version 1. The events are the register; every other table is derived from them and is built
// again whenever the fold changes (kDerivedVersion) or an import brings events from elsewhere.
// Texts may be NULL where they are empty (Qt binds an empty QString so); they read back empty.
const char* const kVersion1[] = {
    "CREATE TABLE register_info(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID",
    "INSERT INTO register_info VALUES('readable_from', '1'), ('writable_from', '1'), "
    "('derived_version', '1')",
    // seq: the order in which this register took the events (an import appends).
    "CREATE TABLE events("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " kind TEXT NOT NULL,"
    " time TEXT NOT NULL,"      // local time with its offset, as the record files write it
    " utc_ms INTEGER NOT NULL," // the same moment, for ordering
    " site TEXT, line TEXT, detector TEXT, address INTEGER, port TEXT, device TEXT,"
    " technician TEXT, machine TEXT, program TEXT,"
    " supersedes TEXT,"
    " data TEXT NOT NULL)", // a JSON object of the kind's fields
    "CREATE INDEX events_detector ON events(detector, utc_ms) WHERE detector IS NOT NULL",
    "CREATE INDEX events_supersedes ON events(supersedes) WHERE supersedes IS NOT NULL",
    "CREATE INDEX events_kind ON events(kind, utc_ms)",
    "CREATE INDEX events_unassigned ON events(utc_ms) WHERE site IS NULL",
    // A correction's reading after it, found from the correction.
    "CREATE INDEX events_correction ON events(json_extract(data, '$.correction')) "
    "WHERE kind = 'correction_reading'",
    "CREATE TABLE sites(id TEXT PRIMARY KEY, name TEXT NOT NULL, interval_months INTEGER)"
    " WITHOUT ROWID",
    "CREATE TABLE lines(id TEXT PRIMARY KEY, site TEXT NOT NULL, name TEXT NOT NULL)"
    " WITHOUT ROWID",
    "CREATE INDEX lines_site ON lines(site)",
    // Every detector id the events name, with the id of the detector it is one with.
    "CREATE TABLE detector_ids(id TEXT PRIMARY KEY, canonical TEXT NOT NULL) WITHOUT ROWID",
    "CREATE INDEX detector_ids_canonical ON detector_ids(canonical)",
    "CREATE TABLE detectors("
    " id TEXT PRIMARY KEY, site TEXT, line TEXT, address INTEGER,"
    " tag TEXT, location TEXT, serial TEXT, gas TEXT,"
    " installed TEXT, interval_months INTEGER, described_ms INTEGER,"
    " last_event_ms INTEGER, last_event_id TEXT, events INTEGER NOT NULL,"
    " last_cal_id TEXT, last_cal_ms INTEGER, last_cal_kind TEXT, last_cal_sent REAL,"
    " last_cal_after REAL, last_cal_verdict TEXT, calibrated_ms INTEGER,"
    " checksum TEXT, checksum_changed INTEGER NOT NULL,"
    " threshold1 REAL, threshold2 REAL) WITHOUT ROWID",
    "CREATE INDEX detectors_position ON detectors(line, address)",
    "CREATE INDEX detectors_site ON detectors(site, line, address)",
    "CREATE TABLE cylinders(id TEXT PRIMARY KEY, gas TEXT, concentration REAL NOT NULL,"
    " balance TEXT, number TEXT, lot TEXT, certificate TEXT, expiry TEXT,"
    " retired INTEGER NOT NULL, added_ms INTEGER)"
    " WITHOUT ROWID",
};

// Version 2: the site's profile and its visits are events of the site, read by site and time.
const char* const kVersion2[] = {
    "CREATE INDEX events_site ON events(site, utc_ms) WHERE site IS NOT NULL",
};

struct Migration {
    int to;
    std::vector<const char*> statements;
};

const std::vector<Migration>& Migrations()
{
    static const std::vector<Migration> migrations = {
        {1, std::vector<const char*>(std::begin(kVersion1), std::end(kVersion1))},
        {2, std::vector<const char*>(std::begin(kVersion2), std::end(kVersion2))},
    };
    return migrations;
}

bool Run(QSqlDatabase& db, const QString& sql, QString* error, int* code)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *error = query.lastError().databaseText();
    *code = query.lastError().nativeErrorCode().toInt();
    return false;
}

} // namespace

QString RegisterPath(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/register.sqlite");
}

std::optional<SchemaState> ReadSchemaState(QSqlDatabase& db, QString* error, int* code)
{
    SchemaState state;
    QSqlQuery query(db);
    const auto one = [&](const QString& sql) -> std::optional<qint64> {
        if (!query.exec(sql)) {
            *error = query.lastError().databaseText();
            *code = query.lastError().nativeErrorCode().toInt();
            return std::nullopt;
        }
        return query.next() ? query.value(0).toLongLong() : 0;
    };
    const std::optional<qint64> applicationId = one(QStringLiteral("PRAGMA application_id"));
    const std::optional<qint64> version =
        applicationId ? one(QStringLiteral("PRAGMA user_version")) : std::nullopt;
    const std::optional<qint64> tables =
        version ? one(QStringLiteral("SELECT count(*) FROM sqlite_master")) : std::nullopt;
    if (!tables)
        return std::nullopt;
    state.applicationId = *applicationId;
    state.version = int(*version);
    state.tables = int(*tables);
    if (state.applicationId == kRegisterApplicationId && state.version > 0) {
        if (!query.exec(QStringLiteral("SELECT key, value FROM register_info"))) {
            *error = query.lastError().databaseText();
            *code = query.lastError().nativeErrorCode().toInt();
            return std::nullopt;
        }
        while (query.next()) {
            const QString key = query.value(0).toString();
            const int value = query.value(1).toInt();
            if (key == QLatin1String("readable_from"))
                state.readableFrom = value;
            else if (key == QLatin1String("writable_from"))
                state.writableFrom = value;
            else if (key == QLatin1String("derived_version"))
                state.derivedVersion = value;
        }
    }
    return state;
}

bool Migrate(QSqlDatabase& db, int from, QString* error, int* code)
{
    for (const Migration& migration : Migrations()) {
        if (migration.to <= from)
            continue;
        for (const char* statement : migration.statements)
            if (!Run(db, QString::fromUtf8(statement), error, code))
                return false;
        if (!Run(db, QStringLiteral("PRAGMA user_version = %1").arg(migration.to), error, code))
            return false;
    }
    return Run(db, QStringLiteral("PRAGMA application_id = %1").arg(kRegisterApplicationId), error,
               code);
}

} // namespace olvenor
