#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QMetaType>
#include <QString>

#include <optional>

namespace olvenor {

// What an event is about. Stored by name, so that a register written by a newer version, with
// kinds this one does not know, is still read: such an event is Other, kept and shown as it is.
enum class EventKind {
    SiteNamed,         // data: name
    LineNamed,         // data: name
    SiteIntervalSet,   // data: months (the site's calibration interval)
    DetectorAdded,     // data: the description (DetectorDescribed's)
    DetectorDescribed, // data: tag, location, serial, gas, installed (yyyy-MM-dd), months
    DetectorsJoined,   // data: other (a detector id the event's detector is one with)
    AddressAssigned,   // data: from (absent when not known), to
    ZeroCorrection,    // data: sent, before, checksum, cylinder (see CylinderFields)
    SpanCorrection,    //   and for a cylinder: cylinder_expired
    CorrectionReading, // data: correction (its id), value: the first reading after it
    ThresholdWritten,  // data: threshold (1 or 2), value; acknowledged by the detector
    ThresholdsRead,    // data: threshold1, threshold2
    ChecksumRead,      // data: checksum, previous (absent for the first), changed
    Note,              // data: text
    Retraction,        // supersedes a wrong entry; data: reason
    CylinderAdded,     // data: cylinder (its id) and its fields
    CylinderRetired,   // data: cylinder
    SiteProfileSet,    // the site's profile in full (site_profile.h)
    VisitStarted,      // data: customer, technician, date (yyyy-MM-dd); the visit is its id
    VisitEnded,        // data: visit (its id), seen (site_visit.h)
    VisitReported,     // data: visit, name, pdf (base64), csv, summary
    ProcedureStarted,  // data: procedure (its id), procedure_kind, certificate, the plan
    ProcedureStep,     // data: procedure, step, state (started, done), value
    ProcedureEnded,    // data: procedure, outcome, verdict, last_step, the results (see
                       //   procedure_events.h); "calibration" and "passed" for the due date
    Other,
};

QString KindName(EventKind kind); // as stored: "span_correction"
EventKind KindOf(const QString& name);
QString KindTitle(EventKind kind); // "Корректировка чувствительности"

// Who made an event, on which machine and with which program.
struct EventAuthor {
    QString technician;
    QString machine;
    QString program; // "olvenor-cli 1.0"
    friend bool operator==(const EventAuthor&, const EventAuthor&) = default;
};

// The machine's name as events carry it.
QString ThisMachine();

// One entry of the register's history: written once and never changed. A wrong entry is set
// right by a new event that supersedes it (a corrected copy, or a retraction).
struct RegisterEvent {
    QString id;   // a UUID
    QString kind; // KindName
    QDateTime time;
    QString site;     // its id; empty: made while no site was chosen ("без объекта")
    QString line;     // its id
    QString detector; // its id; empty: not about a detector, or one not in the register
    std::optional<int> address; // the detector's address on the line at the time
    QString port;
    QString device;
    EventAuthor author;
    QString supersedes; // the id of the event this one replaces
    QJsonObject data;   // the kind's own fields

    EventKind Kind() const { return KindOf(kind); }
    friend bool operator==(const RegisterEvent&, const RegisterEvent&) = default;
};

// Where an event happened.
struct EventPlace {
    QString site;
    QString line;
    QString detector;
    std::optional<int> address;
    QString port;
    QString device;
};

// A new event with a fresh id.
RegisterEvent MakeEvent(EventKind kind, const EventAuthor& author, const QDateTime& time,
                        const EventPlace& place, QJsonObject data = {});

// A copy of `wrong` with a fresh id and the author who sets it right, that supersedes it. It
// keeps the time of what happened; when it was set right is its data's "superseded_at".
RegisterEvent Superseding(const RegisterEvent& wrong, const EventAuthor& author,
                          const QDateTime& time);

// What the event says, in one line of Russian, numbers in `locale`: "Корректировка
// чувствительности: подано 42,8 %НКПР, было 40,1".
QString EventText(const RegisterEvent& event, const QLocale& locale);

// A number of data as the register keeps it, and the fields of a cylinder in an event.
std::optional<double> DataNumber(const QJsonObject& data, const QString& key);
std::optional<int> DataInteger(const QJsonObject& data, const QString& key);

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::RegisterEvent)
