/*
 * Merges the register and the calibration records of another data folder into an open register.
 * ImportFolder first checks the folder and the target, then gathers the events of both sources
 * into one list, and only then begins the transaction in which TakeForeign adds them. A fault
 * while reading therefore leaves nothing to undo, and a fault while adding rolls everything back.
 */
#include "register/register_import.h"

#include "record/calibration_store.h"
#include "register/calibration_takeover.h"
#include "register/event_rows.h"
#include "register/register_schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <vector>

namespace olvenor {

namespace {

RegisterFault Fault(RegisterFault::Kind kind, const QString& path, const QString& reason)
{
    return {kind, path, reason};
}

// The events of the other register, checked page by page first: a damaged file adds nothing.
std::optional<RegisterFault> ReadRegister(const QString& path, std::vector<RegisterEvent>& events,
                                          int* unreadable)
{
    RegisterDatabase::Options options;
    options.access = RegisterDatabase::Access::Read;
    RegisterDatabase::Opened opened = RegisterDatabase::Open(path, options);
    if (!opened.database)
        return opened.fault;
    QSqlQuery query(opened.database->Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return opened.database->FaultOf(query.lastError());
    QStringList problems;
    while (query.next())
        problems << query.value(0).toString();
    // A sound database answers with the single row "ok"; other rows each describe a problem, and
    // the message quotes at most three. An empty answer counts as damage too.
    if (problems != QStringList{QStringLiteral("ok")})
        return Fault(RegisterFault::Kind::Damaged, path,
                     QStringLiteral("база данных повреждена (%1)")
                         .arg(problems.mid(0, 3).join(QStringLiteral("; "))));
    // Ordered by seq, so the events are handed on in the order the other register took them.
    if (!query.exec(QStringLiteral("SELECT %1 FROM events e ORDER BY e.seq").arg(kEventColumns)))
        return opened.database->FaultOf(query.lastError());
    while (query.next()) {
        // A row that makes no whole event is counted and passed over; it does not stop the import.
        if (std::optional<RegisterEvent> event = EventOf(query))
            events.push_back(std::move(*event));
        else
            ++*unreadable;
    }
    // next() returns false at an error as well as at the end. Without this check a read that broke
    // off halfway would pass for a shorter register.
    if (query.lastError().isValid())
        return opened.database->FaultOf(query.lastError());
    return std::nullopt;
}

} // namespace

ImportResult ImportFolder(DetectorRegister& into, const QString& folder, const EventAuthor& author,
                          const QDateTime& now)
{
    ImportResult result;
    const QFileInfo info(folder);
    if (!info.isDir()) {
        result.fault =
            Fault(RegisterFault::Kind::Refused, folder, QStringLiteral("папка не найдена"));
        return result;
    }
    const QString path = RegisterPath(QDir(folder).absolutePath());
    const QString csv = QDir(folder).filePath(QStringLiteral("calibrations.csv"));
    const bool hasRegister = QFileInfo::exists(path);
    if (!hasRegister && !QFileInfo::exists(csv)) {
        result.fault = Fault(RegisterFault::Kind::Refused, folder,
                             QStringLiteral("в папке нет ни реестра датчиков (register.sqlite), ни "
                                            "протоколов калибровки (calibrations.csv)"));
        return result;
    }
    // Canonical paths see through links and "..", so the same file reached by another route is
    // recognised. hasRegister comes first because a file that does not exist has an empty
    // canonical path.
    if (hasRegister &&
        QFileInfo(path).canonicalFilePath() == QFileInfo(into.Path()).canonicalFilePath()) {
        result.fault = Fault(RegisterFault::Kind::Refused, path,
                             QStringLiteral("это тот же реестр, в который импортируется"));
        return result;
    }
    if (!into.Writable()) {
        result.fault = Fault(RegisterFault::Kind::ReadOnly, into.Path(), into.ReadOnlyReason());
        return result;
    }

    std::vector<RegisterEvent> events;
    if (hasRegister) {
        if ((result.fault = ReadRegister(path, events, &result.unreadable)))
            return result;
    }
    if (QFileInfo::exists(csv)) {
        const CalibrationStore::Contents contents =
            CalibrationStore(QDir(folder).absolutePath()).Read();
        // The events already read from the register are dropped as well: the folder is taken whole
        // or not at all.
        if (!contents.error.isEmpty()) {
            result.fault = Fault(RegisterFault::Kind::Failed, csv, contents.error);
            return result;
        }
        result.unreadable += contents.unreadable;
        // One calibration record may give several events, so the list can be longer than the file
        // has records.
        for (const CalibrationRecord& record : contents.records)
            for (RegisterEvent& event : CalibrationEvents(record))
                events.push_back(std::move(event));
    }

    RegisterDatabase& db = into.Database();
    if ((result.fault = db.Begin()))
        return result;
    // Both sources go in with one call inside one transaction, so they are added together or not
    // at all.
    const DetectorRegister::Taken taken = into.TakeForeign(events, author, now);
    if (taken.fault) {
        db.Rollback();
        result.fault = taken.fault;
        return result;
    }
    if ((result.fault = db.Commit()))
        return result;
    // The counts are filled in only after the commit, so a result with a fault keeps added, joined
    // and known at 0.
    result.added = taken.added;
    result.joined = taken.joined;
    // Whatever was gathered but not added: of 10 events with 3 added, 7 are known.
    result.known = int(events.size()) - taken.added;
    return result;
}

} // namespace olvenor
