/*
 * Turns a row of the events table back into a RegisterEvent. The column list and the reader form a
 * pair: a query selects the list, and the reader picks values by their position in it, then
 * refuses the row if the essentials do not hold.
 */
#include "register/event_rows.h"

#include "record/record_time.h"
#include "register/register_ids.h"

#include <QJsonDocument>
#include <QVariant>

namespace olvenor {

// The order is fixed by the offsets 0 to 14 in EventOf; a column added or moved here must change
// there and in kEventColumnCount too.
const QString kEventColumns = QStringLiteral(
    "e.id, e.kind, e.time, e.utc_ms, e.site, e.line, e.detector, e.address, e.port, e.device, "
    "e.technician, e.machine, e.program, e.supersedes, e.data");

std::optional<RegisterEvent> EventOf(const QSqlQuery& query, int first)
{
    RegisterEvent event;
    event.id = query.value(first + 0).toString();
    event.kind = query.value(first + 1).toString();
    event.time = ParseRecordTime(query.value(first + 2).toString());
    // When the time text does not parse, the milliseconds column still gives the instant.
    if (!event.time.isValid() && !query.value(first + 3).isNull())
        event.time = QDateTime::fromMSecsSinceEpoch(query.value(first + 3).toLongLong());
    event.site = query.value(first + 4).toString();
    event.line = query.value(first + 5).toString();
    event.detector = query.value(first + 6).toString();
    // A NULL would convert to 0, so it is tested first and leaves the address unset.
    if (!query.value(first + 7).isNull())
        event.address = query.value(first + 7).toInt();
    event.port = query.value(first + 8).toString();
    event.device = query.value(first + 9).toString();
    event.author.technician = query.value(first + 10).toString();
    event.author.machine = query.value(first + 11).toString();
    event.author.program = query.value(first + 12).toString();
    event.supersedes = query.value(first + 13).toString();
    const QJsonDocument data = QJsonDocument::fromJson(query.value(first + 14).toString().toUtf8());
    // These ids may be empty, but a non-empty one that is malformed rejects the whole row.
    const bool idsRead = (event.site.isEmpty() || IsRegisterId(event.site)) &&
                         (event.line.isEmpty() || IsRegisterId(event.line)) &&
                         (event.detector.isEmpty() || IsRegisterId(event.detector)) &&
                         (event.supersedes.isEmpty() || IsRegisterId(event.supersedes));
    if (!IsRegisterId(event.id) || event.kind.isEmpty() || !event.time.isValid() ||
        !data.isObject() || !idsRead)
        return std::nullopt;
    event.data = data.object();
    return event;
}

} // namespace olvenor
