/*
 * Records a service visit as events of its site and rebuilds the visit from them. The id of the
 * start event is the visit's id, and the end and report events carry it under "visit", which is
 * the only tie between them. VisitFault holds the rules for the data of these events, while the
 * readers are lenient and fill gaps with defaults. ReadVisits folds the events in register order
 * into a list that leaves the report files out, and ReadVisitReport decodes the files of one visit
 * when they are wanted.
 */
#include "register/site_visit.h"

#include "record/record_time.h"
#include "register/detector_register.h"
#include "register/register_ids.h"
#include "register/register_text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace olvenor {

namespace {

const TextField kCustomerField{QStringLiteral("заказчик"), 200, true};
const TextField kVisitTechnicianField{QStringLiteral("техник"), 100, true};
const TextField kReportNameField{QStringLiteral("имя файла отчёта"), 200, true};
// A report is a few dozen kilobytes; one far larger is not this program's.
constexpr qsizetype kLargestReport = 16 * 1024 * 1024;

// Address and answering are written always, the rest only when set. SightingOf turns a missing key
// back into the unset value, so a new field needs its line in both functions.
QJsonObject SightingData(const VisitSighting& sighting)
{
    QJsonObject data{{QStringLiteral("address"), sighting.address},
                     {QStringLiteral("answering"), sighting.answering}};
    if (!sighting.detector.isEmpty())
        data.insert(QStringLiteral("detector"), sighting.detector);
    if (!sighting.tag.isEmpty())
        data.insert(QStringLiteral("tag"), sighting.tag);
    // The test is on the optional, not on the number, so a reading of 0 is kept and stays distinct
    // from no reading.
    if (sighting.concentration)
        data.insert(QStringLiteral("concentration"), *sighting.concentration);
    if (!sighting.status.isEmpty())
        data.insert(QStringLiteral("status"), sighting.status);
    if (sighting.lastAnswer.isValid())
        data.insert(QStringLiteral("last_answer"), RecordTime(sighting.lastAnswer));
    if (!sighting.failures.isEmpty())
        data.insert(QStringLiteral("failures"), QJsonArray::fromStringList(sighting.failures));
    return data;
}

// Does not refuse anything: a missing address becomes 0, missing texts become empty, and a missing
// "answering" counts as not answering.
VisitSighting SightingOf(const QJsonObject& data)
{
    VisitSighting sighting;
    sighting.address = DataInteger(data, QStringLiteral("address")).value_or(0);
    sighting.detector = data.value(QStringLiteral("detector")).toString();
    sighting.tag = data.value(QStringLiteral("tag")).toString();
    sighting.concentration = DataNumber(data, QStringLiteral("concentration"));
    sighting.status = data.value(QStringLiteral("status")).toString();
    sighting.answering = data.value(QStringLiteral("answering")).toBool();
    sighting.lastAnswer = ParseRecordTime(data.value(QStringLiteral("last_answer")).toString());
    for (const QJsonValue& failure : data.value(QStringLiteral("failures")).toArray())
        sighting.failures << failure.toString();
    return sighting;
}

} // namespace

// The names are trimmed before they are stored, so VisitFault judges the trimmed text. The date is
// written in ISO form, which VisitFault and ReadVisits both parse.
RegisterEvent VisitStartEvent(const QString& site, const QString& line, const VisitStart& start,
                              const EventAuthor& author, const QDateTime& time)
{
    EventPlace place;
    place.site = site;
    place.line = line;
    return MakeEvent(EventKind::VisitStarted, author, time, place,
                     {{QStringLiteral("customer"), Trimmed(start.customer)},
                      {QStringLiteral("technician"), Trimmed(start.technician)},
                      {QStringLiteral("date"), start.date.toString(Qt::ISODate)}});
}

RegisterEvent VisitEndEvent(const VisitEntry& visit, const std::vector<VisitSighting>& seen,
                            const EventAuthor& author, const QDateTime& time)
{
    EventPlace place;
    // The place is copied from the visit, since ReadVisits asks for the events of one site and
    // would not find an end stored under another.
    place.site = visit.site;
    place.line = visit.line;
    QJsonArray sightings;
    for (const VisitSighting& sighting : seen)
        sightings.append(SightingData(sighting));
    // The list is written even when it is empty: VisitFault demands an array, so a visit that saw
    // no detector can still be ended.
    return MakeEvent(EventKind::VisitEnded, author, time, place,
                     {{QStringLiteral("visit"), visit.id}, {QStringLiteral("seen"), sightings}});
}

// The PDF is binary and JSON strings hold text, so it is stored as Base64, which adds about a
// third to its size. ReadVisitReport undoes this.
RegisterEvent VisitReportEvent(const VisitEntry& visit, const VisitReportFiles& files,
                               const EventAuthor& author, const QDateTime& time)
{
    EventPlace place;
    place.site = visit.site;
    place.line = visit.line;
    return MakeEvent(EventKind::VisitReported, author, time, place,
                     {{QStringLiteral("visit"), visit.id},
                      {QStringLiteral("name"), files.name},
                      {QStringLiteral("pdf"), QString::fromLatin1(files.pdf.toBase64())},
                      {QStringLiteral("csv"), QString::fromUtf8(files.csv)}});
}

std::optional<QString> VisitFault(const RegisterEvent& event)
{
    // Applies to whatever kind of event is passed in, before the kind is looked at.
    if (event.site.isEmpty())
        return QStringLiteral("визит проводится на объекте: выберите объект");
    const QJsonObject& data = event.data;
    // A missing key, or one that is not a string, reaches TextFault as an empty text.
    const auto text = [&](const char* key, const TextField& field) {
        return TextFault(data.value(QString::fromLatin1(key)).toString(), field);
    };
    switch (event.Kind()) {
    case EventKind::VisitStarted: {
        if (std::optional<QString> fault = text("customer", kCustomerField))
            return fault;
        if (std::optional<QString> fault = text("technician", kVisitTechnicianField))
            return fault;
        // Missing and malformed dates both parse to an invalid one; "02.03.2026" is malformed
        // here, because only the ISO form is read.
        if (!QDate::fromString(data.value(QStringLiteral("date")).toString(), Qt::ISODate)
                 .isValid())
            return QStringLiteral("у визита нет даты");
        return std::nullopt;
    }
    case EventKind::VisitEnded:
    case EventKind::VisitReported:
        // Only the form of the id is checked, not whether such a visit exists. ReadVisits drops an
        // event whose visit it cannot find.
        if (!IsRegisterId(data.value(QStringLiteral("visit")).toString()))
            return QStringLiteral("запись не называет визит");
        // Only the presence of the list is required. Its entries are not checked, as SightingOf
        // copes with gaps in them.
        if (event.Kind() == EventKind::VisitEnded)
            return data.value(QStringLiteral("seen")).isArray()
                       ? std::nullopt
                       : std::optional<QString>(QStringLiteral("визит завершается без списка "
                                                               "датчиков"));
        if (std::optional<QString> fault = text("name", kReportNameField))
            return fault;
        // The sizes are counted in characters of the stored text. For the PDF that is Base64, so
        // 16 MiB of text allows a file of about 12 MiB; a text of exactly the limit passes.
        if (data.value(QStringLiteral("pdf")).toString().size() > kLargestReport ||
            data.value(QStringLiteral("csv")).toString().size() > kLargestReport)
            return QStringLiteral("отчёт слишком велик");
        return std::nullopt;
    // Other kinds of event have no rules here beyond having a site.
    default:
        return std::nullopt;
    }
}

std::vector<VisitEntry> ReadVisits(DetectorRegister& reg, const QString& siteId)
{
    std::vector<VisitEntry> visits;
    const std::vector<RegisterEvent> events =
        reg.SiteEvents(siteId, {KindName(EventKind::VisitStarted), KindName(EventKind::VisitEnded),
                                KindName(EventKind::VisitReported)});
    // The pointer leads into the vector and is good only until the next push_back, so it is looked
    // up anew for each event and not kept.
    const auto find = [&](const QString& id) -> VisitEntry* {
        for (VisitEntry& visit : visits)
            if (visit.id == id)
                return &visit;
        return nullptr;
    };
    // Relies on the events coming in order of time: an end or a report finds its visit only if the
    // start was handled earlier.
    for (const RegisterEvent& event : events) {
        if (event.Kind() == EventKind::VisitStarted) {
            VisitEntry visit;
            visit.id = event.id;
            visit.site = event.site;
            visit.line = event.line;
            visit.start.customer = event.data.value(QStringLiteral("customer")).toString();
            visit.start.technician = event.data.value(QStringLiteral("technician")).toString();
            visit.start.date =
                QDate::fromString(event.data.value(QStringLiteral("date")).toString(), Qt::ISODate);
            visit.started = event.time;
            visits.push_back(std::move(visit));
            continue;
        }
        VisitEntry* visit = find(event.data.value(QStringLiteral("visit")).toString());
        if (!visit)
            continue; // its start came from a register not taken in
        if (event.Kind() == EventKind::VisitEnded) {
            visit->ended = event.time;
            // A second end of the same visit replaces the list instead of adding to it, so the
            // last one counts.
            visit->seen.clear();
            for (const QJsonValue& sighting : event.data.value(QStringLiteral("seen")).toArray())
                visit->seen.push_back(SightingOf(sighting.toObject()));
        } else {
            // Only the report kind is left here, given the three kinds asked for. A later report
            // overwrites an earlier one, which leaves the newest.
            visit->reportId = event.id;
            visit->reportName = event.data.value(QStringLiteral("name")).toString();
            visit->reported = event.time;
        }
    }
    return visits;
}

std::optional<VisitReportFiles> ReadVisitReport(DetectorRegister& reg, const QString& siteId,
                                                const QString& visitId)
{
    const std::vector<RegisterEvent> events =
        reg.SiteEvents(siteId, {KindName(EventKind::VisitReported)});
    // Goes from the newest event back, so the first match is the visit's latest report and agrees
    // with the reportId that ReadVisits gives.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        // The events are those of the whole site, so reports of its other visits are passed over.
        if (it->data.value(QStringLiteral("visit")).toString() != visitId)
            continue;
        VisitReportFiles files;
        files.name = it->data.value(QStringLiteral("name")).toString();
        files.pdf =
            QByteArray::fromBase64(it->data.value(QStringLiteral("pdf")).toString().toLatin1());
        files.csv = it->data.value(QStringLiteral("csv")).toString().toUtf8();
        return files;
    }
    return std::nullopt;
}

} // namespace olvenor
