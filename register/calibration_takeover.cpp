/*
 * Converts one calibration record into one or two register events. Both share the same place and
 * author, and the reading after points back to its correction by id, so the correction's derived
 * id has to be set before the second event is built.
 */
#include "register/calibration_takeover.h"

#include "register/register_ids.h"

namespace olvenor {

std::vector<RegisterEvent> CalibrationEvents(const CalibrationRecord& record)
{
    const QString origin = QStringLiteral("calibrations.csv:") + record.id;
    EventPlace place;
    bool number = false;
    const int address = record.address.toInt(&number);
    // An address that does not parse as a number leaves the place's address as it was by default.
    if (number)
        place.address = address;
    place.port = record.port;
    place.device = record.device;
    // The file says nothing of who made it or where: the events say where they came from.
    const EventAuthor author{{}, {}, QStringLiteral("calibrations.csv")};
    QJsonObject data{{QStringLiteral("sent"), record.sent},
                     {QStringLiteral("origin"), QStringLiteral("calibrations.csv")}};
    // A value the record lacks gets no key at all, so that it cannot be mistaken for a reading of
    // zero.
    if (record.before)
        data.insert(QStringLiteral("before"), *record.before);
    if (!record.checksum.isEmpty())
        data.insert(QStringLiteral("checksum"), record.checksum);
    RegisterEvent correction =
        MakeEvent(record.kind == CalibrationKind::Zero ? EventKind::ZeroCorrection
                                                       : EventKind::SpanCorrection,
                  author, record.time, place, data);
    correction.id = DerivedId(origin);
    std::vector<RegisterEvent> events{correction};
    if (record.after) {
        // One millisecond later than the correction, so that ordering by time keeps the reading
        // behind it: .123 becomes .124.
        RegisterEvent after =
            MakeEvent(EventKind::CorrectionReading, author, record.time.addMSecs(1), place,
                      {{QStringLiteral("correction"), correction.id},
                       {QStringLiteral("value"), *record.after}});
        // The suffix gives this event a derivation text of its own, distinct from the
        // correction's.
        after.id = DerivedId(origin + QStringLiteral(":after"));
        events.push_back(after);
    }
    return events;
}

} // namespace olvenor
