/*
 * Keeps a register of detectors as a table of events, with further tables (sites, lines,
 * detectors, cylinders, detector_ids) derived from it and remade from it when needed. Write and
 * WriteAll check an event with EventFault, complete it with Resolve, store it with Insert and
 * carry it into the derived tables with Derive, in one transaction. Stored events are not edited:
 * a later one names its target in `supersedes`, and the rebuilds leave the target out. Ids found
 * to mean one detector share a canonical id in detector_ids, under which the state is kept.
 * Readers give an empty result on failure and put the cause in readFault_, which a later read may
 * clear, so it has to be looked at straight after the call.
 */
#include "register/detector_register.h"

#include "protocol/address_text.h"
#include "record/calibration_store.h"
#include "record/record_time.h"
#include "register/calibration_takeover.h"
#include "register/event_rows.h"
#include "register/register_ids.h"
#include "register/register_schema.h"
#include "register/register_text.h"
#include "register/site_profile.h"
#include "register/site_visit.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <QSqlError>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace olvenor {

namespace {

// The order is a contract: StateOf reads these 25 columns by position 0 to 24, and SaveState binds
// its values in the same order. A new column needs a change here, in both of those and in the
// count of SaveState's marks.
const QString kDetectorColumns = QStringLiteral(
    "id, site, line, address, tag, location, serial, gas, installed, interval_months, "
    "described_ms, last_event_ms, last_event_id, events, last_cal_id, last_cal_ms, "
    "last_cal_kind, last_cal_sent, last_cal_after, last_cal_verdict, calibrated_ms, checksum, "
    "checksum_changed, threshold1, threshold2");

// For a query that calls the events table `e`. Whether `s` has itself been superseded is not
// asked: if B replaces A and C replaces B, only C is left.
const QString kNotSuperseded =
    QStringLiteral("NOT EXISTS (SELECT 1 FROM events s WHERE s.supersedes = e.id)");

// The kinds that are about one detector, which a detector found at the event's address takes.
bool AboutADetector(EventKind kind)
{
    // DetectorAdded falls under the default because Resolve deals with it, and returns, before it
    // asks this.
    switch (kind) {
    case EventKind::DetectorDescribed:
    case EventKind::AddressAssigned:
    case EventKind::ZeroCorrection:
    case EventKind::SpanCorrection:
    case EventKind::CorrectionReading:
    case EventKind::ThresholdWritten:
    case EventKind::ThresholdsRead:
    case EventKind::ChecksumRead:
    case EventKind::Note:
    case EventKind::Other:
        return true;
    default:
        return false;
    }
}

// Goes into Unassigned's SQL as literals, so the words must be those stored in the events' kind
// column.
const QString kUnassignedKinds = QStringLiteral(
    "'zero_correction', 'span_correction', 'correction_reading', 'threshold_written', "
    "'thresholds_read', 'checksum_read', 'address_assigned', 'note'");

// An empty text is stored as NULL. Unassigned (`site IS NULL`) and RebuildDerived (`detector IS
// NOT NULL`) rely on that; an empty string in the column would slip past both tests.
QVariant Text(const QString& text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// Keeps "no value" apart from 0, which IntegerOf turns back into an empty optional.
QVariant Integer(const std::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

// A measured 0 stays 0 and a missing one is NULL; a detector's reading after a correction may well
// be 0, so the two must not merge.
QVariant Real(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

// An invalid time becomes NULL, not a number that would take a place in the time order.
QVariant Ms(const QDateTime& time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch())
                          : QVariant(QMetaType::fromType<qlonglong>());
}

// The reverse of Ms: NULL comes back as an invalid time, so a state that is loaded and saved again
// keeps its gaps.
QDateTime FromMs(const QVariant& value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

// Without the test for NULL, toInt would give 0 and a detector with no address would seem to be at
// address 0.
std::optional<int> IntegerOf(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

std::optional<double> RealOf(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// The text stored in the events' data column, where the queries reach into it with json_extract
// for `$.cylinder`, `$.correction`, `$.value` and `$.other`.
QString DataText(const QJsonObject& data)
{
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

// The query must stand on a row and select kDetectorColumns from its first column on.
DetectorState StateOf(const QSqlQuery& query)
{
    DetectorState state;
    state.id = query.value(0).toString();
    state.site = query.value(1).toString();
    state.line = query.value(2).toString();
    state.address = IntegerOf(query.value(3));
    state.tag = query.value(4).toString();
    state.location = query.value(5).toString();
    state.serial = query.value(6).toString();
    state.gas = query.value(7).toString();
    // NULL reads as an empty text, which gives an invalid date; SaveState writes that back as
    // NULL.
    state.installed = QDate::fromString(query.value(8).toString(), Qt::ISODate);
    state.intervalMonths = IntegerOf(query.value(9));
    state.described = FromMs(query.value(10));
    state.lastEvent = FromMs(query.value(11));
    state.lastEventId = query.value(12).toString();
    state.events = query.value(13).toLongLong();
    state.lastCalibrationId = query.value(14).toString();
    state.lastCalibration = FromMs(query.value(15));
    state.lastCalibrationKind = query.value(16).toString();
    state.lastCalibrationSent = RealOf(query.value(17));
    state.lastCalibrationAfter = RealOf(query.value(18));
    state.lastCalibrationVerdict = query.value(19).toString();
    state.calibrated = FromMs(query.value(20));
    state.checksum = query.value(21).toString();
    state.checksumChanged = query.value(22).toBool();
    state.threshold1 = RealOf(query.value(23));
    state.threshold2 = RealOf(query.value(24));
    return state;
}

// Events in the order the fold takes them.
bool Earlier(const RegisterEvent& a, const RegisterEvent& b)
{
    // Compares instants, as the utc_ms column does, so the zone a time was written in has no
    // effect. At the same millisecond the id decides, "a1" before "b0", which gives the same order
    // on any machine.
    const qint64 at = a.time.toMSecsSinceEpoch();
    const qint64 bt = b.time.toMSecsSinceEpoch();
    return at != bt ? at < bt : a.id < b.id;
}

// A fault of the register's own rules, with a reason for people, as against those Failed takes
// from the database.
RegisterFault Refused(const QString& path, const QString& reason)
{
    return {RegisterFault::Kind::Refused, path, reason};
}

} // namespace

// Makes copies of events recorded without a site, now placed at the given site and line, each
// superseding its original. The events must come with a correction ahead of its reading, as
// Unassigned's time order gives them, because the reading needs the id of the correction's copy.
std::vector<RegisterEvent> AssignmentCopies(const std::vector<RegisterEvent>& unassigned,
                                            const QString& siteId, const QString& lineId,
                                            const EventAuthor& author, const QDateTime& time)
{
    std::vector<RegisterEvent> copies;
    QHash<QString, QString> copyOf; // a correction's id: its copy's, for the reading after it
    for (const RegisterEvent& event : unassigned) {
        RegisterEvent copy = Superseding(event, author, time);
        copy.site = siteId;
        copy.line = lineId;
        // With no detector set, Resolve looks for the one registered at the event's address on the
        // new line.
        copy.detector.clear();
        const QString correction = copy.data.value(QStringLiteral("correction")).toString();
        // A reading names its correction by id. If correction c1 is copied as c2, its reading must
        // name c2 too: Calibrations finds the value after a correction by the correction's own id,
        // and c1 no longer appears there.
        if (copyOf.contains(correction))
            copy.data.insert(QStringLiteral("correction"), copyOf.value(correction));
        copyOf.insert(event.id, copy.id);
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Checks what can be judged from the event alone and returns the first fault found, or nothing.
// Clashes with what is already stored, such as a taken address, are left to Resolve. Write and
// WriteAll run this before they begin a transaction, so a bad event stores nothing.
std::optional<QString> EventFault(const RegisterEvent& event)
{
    if (!IsRegisterId(event.id))
        return QStringLiteral("у записи нет верного идентификатора");
    if (!event.time.isValid())
        return QStringLiteral("у записи нет времени");
    const EventKind kind = event.Kind();
    // A kind this program does not know can be read and folded, but it cannot be written through
    // Write or WriteAll.
    if (kind == EventKind::Other)
        return QStringLiteral("неизвестный вид записи «%1»").arg(Printable(event.kind));
    if (const std::optional<QString> fault = TextFault(event.author.technician, kTechnicianField))
        return fault;
    const QJsonObject& data = event.data;
    // A missing key, or a value that is not a string, reads as an empty text, so the field's own
    // rule decides whether it may be left out.
    const auto text = [&](const char* key, const TextField& field) {
        return TextFault(data.value(QString::fromLatin1(key)).toString(), field);
    };
    switch (kind) {
    case EventKind::SiteNamed:
        return text("name", kSiteField);
    case EventKind::LineNamed:
        return text("name", kLineField);
    case EventKind::SiteIntervalSet:
    case EventKind::DetectorAdded:
    case EventKind::DetectorDescribed: {
        // The interval may be left out. When the key is there it must be a whole number of months:
        // 1 and 120 pass, while 0, 121 and anything DataInteger cannot read are refused.
        if (data.contains(QStringLiteral("months"))) {
            const std::optional<int> months = DataInteger(data, QStringLiteral("months"));
            if (!months || *months < 1 || *months > 120)
                return QStringLiteral("Межкалибровочный интервал — целое число месяцев от 1 до "
                                      "120");
        }
        // The checks below are for a detector's description; a site's interval event carries
        // nothing else to check.
        if (kind == EventKind::SiteIntervalSet)
            return std::nullopt;
        // Only the range is checked. That a new detector must have an address at all is Resolve's
        // rule, since a description may come without one.
        if (event.address && (*event.address < kMinAddress || *event.address > kMaxAddress))
            return QStringLiteral("Адрес датчика — от %1 до %2").arg(kMinAddress).arg(kMaxAddress);
        const QString installed = data.value(QStringLiteral("installed")).toString();
        // The date is optional, but a text that names no real day, such as 2024-02-30, is refused
        // here; StateOf would otherwise have no date to read.
        if (!installed.isEmpty() && !QDate::fromString(installed, Qt::ISODate).isValid())
            return QStringLiteral("Дата установки не читается: %1").arg(Printable(installed));
        // The fields are checked in this order and the first fault is the one reported.
        for (const auto& [key, field] :
             {std::pair{"tag", kTagField}, std::pair{"location", kLocationField},
              std::pair{"serial", kSerialField}, std::pair{"gas", kGasField}})
            if (const std::optional<QString> fault = text(key, field))
                return fault;
        return std::nullopt;
    }
    case EventKind::Note:
        return text("text", kNoteField);
    case EventKind::SiteProfileSet:
        // SiteEvents finds events by their site column, so a profile without a site could not be
        // found through it.
        if (event.site.isEmpty())
            return QStringLiteral("профиль задаётся для объекта");
        return ProfileFault(data);
    case EventKind::VisitStarted:
    case EventKind::VisitEnded:
    case EventKind::VisitReported:
        return VisitFault(event);
    case EventKind::Retraction:
        // A retraction works only through `supersedes`: the rebuilds drop the entry it names. One
        // that names nothing would change nothing.
        if (event.supersedes.isEmpty())
            return QStringLiteral("отзыв не называет отзываемую запись");
        return text("reason", kNoteField);
    case EventKind::CylinderAdded: {
        // The same reading RebuildCylinder uses; a description it cannot read would never become a
        // row in the cylinders table.
        const std::optional<Cylinder> cylinder = CylinderFromFields(data);
        if (!cylinder)
            return QStringLiteral("баллон описан не полностью");
        return CylinderFault(*cylinder);
    }
    // The remaining kinds have no rule of their own; their id, time and technician were checked
    // above.
    default:
        return std::nullopt;
    }
}

// Takes a database that is already open. Rebuilding and the take-over of the calibration file can
// fail, so they are done by Open, which can report it.
DetectorRegister::DetectorRegister(QString folder, std::unique_ptr<RegisterDatabase> db)
    : folder_(std::move(folder)), db_(std::move(db))
{
}

DetectorRegister::~DetectorRegister()
{
    prepared_.clear(); // the statements go before their connection
}

// Returns either a register or a fault, not both. A fault in opening or in rebuilding gives no
// register, while one in taking over the calibration file is only noted in takeOverFault_ and the
// register can be used.
DetectorRegister::Opened DetectorRegister::Open(const QString& dataFolder, const Options& options)
{
    RegisterDatabase::Opened opened = RegisterDatabase::Open(RegisterPath(dataFolder), options);
    if (!opened.database)
        return {nullptr, opened.fault};
    std::unique_ptr<DetectorRegister> reg(
        new DetectorRegister(dataFolder, std::move(opened.database)));
    // Both steps write, so a read-only register skips them and shows the derived tables as they
    // are.
    if (reg->Writable()) {
        // Comes before the take-over, because TakeForeign adds to the derived tables and looks up
        // canonical ids in them, which must not be out of date by then.
        if (reg->db_->DerivedStale()) {
            if (std::optional<RegisterFault> fault = reg->RebuildDerived())
                return {nullptr, fault};
        }
        // The file's records stay where they are; a fault here leaves them for the next time.
        reg->takeOverFault_ = reg->TakeOverCalibrations();
    }
    return {std::move(reg), std::nullopt};
}

// Keeps one statement for each SQL text and hands out that same statement every time. A caller
// must be done with its rows before anything it calls runs the same text, or the statement is
// restarted under it; this is why the callers finish() their queries.
QSqlQuery& DetectorRegister::Prepared(const QString& sql)
{
    for (auto& [text, query] : prepared_)
        if (text == sql)
            return *query;
    // Held by pointer so that a reference already handed out stays good when prepared_ grows and
    // moves its elements.
    auto query = std::make_unique<QSqlQuery>(db_->Db());
    // Rows are read once from first to last, so the driver need not keep those already passed. It
    // has to be set before the statement is run.
    query->setForwardOnly(true);
    query->prepare(sql);
    prepared_.emplace_back(sql, std::move(query));
    return *prepared_.back().second;
}

std::optional<RegisterFault> DetectorRegister::Failed(const QSqlQuery& query) const
{
    return db_->FaultOf(query.lastError());
}

// Returns true so that it can stand in a condition: `!query.exec() && ReadFailed(query)` notes the
// fault and takes the early return in one go.
bool DetectorRegister::ReadFailed(const QSqlQuery& query)
{
    readFault_ = Failed(query);
    return true;
}

// Writing.

DetectorRegister::Written DetectorRegister::Write(RegisterEvent event)
{
    // Resolve and Derive take a set readFault_ as their own failure, so one left from an earlier
    // read has to go first.
    readFault_.reset();
    Written written;
    // The event is handed back as completed by Resolve, so the caller learns the detector it was
    // given.
    written.event = std::move(event);
    if (!Writable()) {
        written.fault = RegisterFault{RegisterFault::Kind::ReadOnly, Path(), ReadOnlyReason()};
        return written;
    }
    if (const std::optional<QString> fault = EventFault(written.event)) {
        written.fault = Refused(Path(), *fault);
        return written;
    }
    if ((written.fault = db_->Begin()))
        return written;
    // Runs inside the transaction, so the free address or the earlier checksum it finds still
    // holds when the event is inserted.
    std::optional<RegisterFault> fault = Resolve(written.event);
    if (!fault)
        fault = Insert(written.event, &written.added);
    // An event whose id is already stored is no fault: `added` stays false, and there is nothing
    // to derive a second time. The transaction is then committed without a change.
    if (!fault && written.added)
        fault = Derive(written.event);
    if (fault) {
        db_->Rollback();
        written.fault = fault;
        written.added = false;
        return written;
    }
    // Until this succeeds nothing is kept, so a failed commit also takes back `added`.
    written.fault = db_->Commit();
    if (written.fault)
        written.added = false;
    return written;
}

// Writes all the events or none. Each is derived before the next is resolved, so a correction can
// find the detector that an earlier event of the same list has added. The events are completed in
// place, and stay so even if the transaction is rolled back.
std::optional<RegisterFault> DetectorRegister::WriteAll(std::vector<RegisterEvent>& events,
                                                        int* added)
{
    readFault_.reset();
    if (!Writable())
        return RegisterFault{RegisterFault::Kind::ReadOnly, Path(), ReadOnlyReason()};
    // The whole list is checked first, so a fault in the third event is found before the first has
    // been stored.
    for (const RegisterEvent& event : events)
        if (const std::optional<QString> fault = EventFault(event))
            return Refused(Path(), *fault);
    if (std::optional<RegisterFault> fault = db_->Begin())
        return fault;
    int count = 0;
    for (RegisterEvent& event : events) {
        bool isNew = false;
        std::optional<RegisterFault> fault = Resolve(event);
        if (!fault)
            fault = Insert(event, &isNew);
        if (!fault && isNew)
            fault = Derive(event);
        if (fault) {
            db_->Rollback();
            return fault;
        }
        // Counts only the events that were new: of three, one of them already stored, `added`
        // gives 2.
        count += isNew ? 1 : 0;
    }
    std::optional<RegisterFault> fault = db_->Commit();
    // Written only once the commit has been tried. The earlier returns leave it as it was, so a
    // caller that reads it after a fault must have set it beforehand, as AssignUnassigned does.
    if (added)
        *added = fault ? 0 : count;
    return fault;
}

// Completes an event from what the register already holds: the id of a new detector, the detector
// at an address, or the checksum read before. It changes the event but not the database, and must
// run before Insert, since the completed event is what gets stored.
std::optional<RegisterFault> DetectorRegister::Resolve(RegisterEvent& event)
{
    const EventKind kind = event.Kind();
    if (kind == EventKind::DetectorAdded) {
        // A caller may bring its own id; only an empty one is filled in.
        if (event.detector.isEmpty())
            event.detector = NewRegisterId();
        // The line and address are needed for the check below, and a detector whose events give it
        // no site gets no row in RebuildDetector.
        if (event.site.isEmpty() || event.line.isEmpty() || !event.address)
            return Refused(Path(), QStringLiteral("датчик вносится в реестр с объектом, линией и "
                                                  "адресом"));
        const std::vector<DetectorState> there = DetectorsAt(event.line, *event.address);
        // DetectorsAt gives an empty list on failure as well. Without this test a failed read
        // would pass for a free address and a second detector could be added there.
        if (readFault_)
            return readFault_;
        if (!there.empty())
            return Refused(Path(), QStringLiteral("адрес %1 этой линии уже занят в реестре "
                                                  "датчиком «%2»: измените его описание")
                                       .arg(*event.address)
                                       .arg(Printable(there.front().tag)));
        return std::nullopt;
    }
    // A detector the caller has named is kept. An address means something only on a line, so
    // without a line nothing is looked up.
    if (event.detector.isEmpty() && !event.line.isEmpty() && AboutADetector(kind)) {
        // A detector moved from address 3 to 7 is still registered at 3 until this event is
        // derived, so it has to be looked up under `from`.
        const std::optional<int> address = kind == EventKind::AddressAssigned
                                               ? DataInteger(event.data, QStringLiteral("from"))
                                               : event.address;
        if (address) {
            const std::vector<DetectorState> there = DetectorsAt(event.line, *address);
            if (readFault_)
                return readFault_;
            // If several share the address, the first is the one with the latest event, as
            // DetectorsAt sorts them. If there is none, the event is stored without a detector and
            // Derive leaves the detectors alone.
            if (!there.empty())
                event.detector = there.front().id;
        }
    }
    // The comparison is made once, on writing, and stored with the event, so folding the events
    // again later does not need to repeat it. An event that already carries `changed` keeps its
    // own answer.
    if (kind == EventKind::ChecksumRead && !event.data.contains(QStringLiteral("changed"))) {
        const QString checksum = event.data.value(QStringLiteral("checksum")).toString();
        QString previous;
        if (!event.detector.isEmpty()) {
            if (const std::optional<DetectorState> state = Detector(event.detector))
                previous = state->checksum;
            if (readFault_)
                return readFault_;
        }
        if (!previous.isEmpty())
            event.data.insert(QStringLiteral("previous"), previous);
        // After an earlier "A1", a reading of "B2" gives previous "A1" and changed true. The first
        // reading of a detector has nothing to differ from, so changed is false and previous is
        // not set.
        event.data.insert(QStringLiteral("changed"), !previous.isEmpty() && previous != checksum);
    }
    return std::nullopt;
}

// Stores the event as it is, without touching the derived tables. `added` tells whether a row was
// made: an id already stored is ignored and gives false, not a fault. The caller must hold the
// transaction.
std::optional<RegisterFault> DetectorRegister::Insert(const RegisterEvent& event, bool* added)
{
    QSqlQuery& query = Prepared(QStringLiteral(
        "INSERT OR IGNORE INTO events(id, kind, time, utc_ms, site, line, detector, address, "
        "port, device, technician, machine, program, supersedes, data) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.bindValue(0, event.id);
    query.bindValue(1, event.kind);
    // The time is kept twice, as text and, in the next column, as milliseconds since the epoch;
    // the queries sort and filter by the latter.
    query.bindValue(2, RecordTime(event.time));
    query.bindValue(3, event.time.toMSecsSinceEpoch());
    query.bindValue(4, Text(event.site));
    query.bindValue(5, Text(event.line));
    query.bindValue(6, Text(event.detector));
    query.bindValue(7, Integer(event.address));
    query.bindValue(8, Text(event.port));
    query.bindValue(9, Text(event.device));
    query.bindValue(10, event.author.technician);
    query.bindValue(11, event.author.machine);
    query.bindValue(12, event.author.program);
    query.bindValue(13, Text(event.supersedes));
    query.bindValue(14, DataText(event.data));
    if (!query.exec())
        return Failed(query);
    *added = query.numRowsAffected() == 1;
    // Releases the shared statement so that it can be bound and run again.
    query.finish();
    return std::nullopt;
}

// Nothing returned means either an id without a row or a failed read, and only readFault_ tells
// them apart. It is not cleared here, so a caller that relies on it must have cleared it before.
std::optional<QString> DetectorRegister::Canonical(const QString& id)
{
    QSqlQuery& query = Prepared(QStringLiteral("SELECT canonical FROM detector_ids WHERE id = ?"));
    query.bindValue(0, id);
    if (!query.exec()) {
        ReadFailed(query);
        return std::nullopt;
    }
    std::optional<QString> canonical;
    if (query.next())
        canonical = query.value(0).toString();
    query.finish();
    return canonical;
}

// Needs a canonical id: one that was joined into another has no row of its own. As with Canonical,
// readFault_ tells a failure from a missing row.
std::optional<DetectorState> DetectorRegister::LoadState(const QString& canonical)
{
    QSqlQuery& query =
        Prepared(QStringLiteral("SELECT %1 FROM detectors WHERE id = ?").arg(kDetectorColumns));
    query.bindValue(0, canonical);
    if (!query.exec()) {
        ReadFailed(query);
        return std::nullopt;
    }
    std::optional<DetectorState> state;
    if (query.next())
        state = StateOf(query);
    query.finish();
    return state;
}

// Replaces the detector's whole row, so the state must be complete. It is given either by a full
// fold or by LoadState followed by Apply.
std::optional<RegisterFault> DetectorRegister::SaveState(const DetectorState& state)
{
    QSqlQuery& query = Prepared(
        QStringLiteral("INSERT OR REPLACE INTO detectors(%1) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kDetectorColumns));
    const QVariantList values = {
        state.id,
        Text(state.site),
        Text(state.line),
        Integer(state.address),
        state.tag,
        state.location,
        state.serial,
        state.gas,
        Text(state.installed.isValid() ? state.installed.toString(Qt::ISODate) : QString()),
        Integer(state.intervalMonths),
        Ms(state.described),
        Ms(state.lastEvent),
        Text(state.lastEventId),
        state.events,
        Text(state.lastCalibrationId),
        Ms(state.lastCalibration),
        Text(state.lastCalibrationKind),
        Real(state.lastCalibrationSent),
        Real(state.lastCalibrationAfter),
        Text(state.lastCalibrationVerdict),
        Ms(state.calibrated),
        state.checksum,
        state.checksumChanged ? 1 : 0,
        Real(state.threshold1),
        Real(state.threshold2),
    };
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec())
        return Failed(query);
    query.finish();
    return std::nullopt;
}

// Brings the derived tables up to date with one event. The event must be inserted already, since
// the rebuilds read it back from the events table. If it supersedes another, what that one had
// affected is remade as well.
std::optional<RegisterFault> DetectorRegister::Derive(const RegisterEvent& event)
{
    std::optional<RegisterFault> fault;
    switch (event.Kind()) {
    case EventKind::SiteNamed:
    case EventKind::SiteIntervalSet:
        fault = RebuildSite(event.site);
        break;
    case EventKind::LineNamed:
        fault = RebuildLine(event.line);
        break;
    case EventKind::CylinderAdded:
    case EventKind::CylinderRetired:
        fault = RebuildCylinder(event.data.value(QStringLiteral("cylinder")).toString());
        break;
    // Join folds the merged detector again itself, so no further step is needed here.
    case EventKind::DetectorsJoined:
        fault = Join(event.detector, event.data.value(QStringLiteral("other")).toString());
        break;
    default: {
        // Events without a detector, such as a site's profile, have no derived row to change.
        if (event.detector.isEmpty())
            break;
        std::optional<QString> canonical = Canonical(event.detector);
        if (readFault_)
            return readFault_;
        // The first event of an id gives it a row that points to itself. RebuildDetector finds
        // events through detector_ids, so without the row it would find none.
        if (!canonical) {
            QSqlQuery& add = Prepared(QStringLiteral("INSERT INTO detector_ids VALUES(?, ?)"));
            add.bindValue(0, event.detector);
            add.bindValue(1, event.detector);
            if (!add.exec())
                return Failed(add);
            canonical = event.detector;
        }
        std::optional<DetectorState> state = LoadState(*canonical);
        if (readFault_)
            return readFault_;
        // A replacement can be in the register before the entry it replaces. Such an entry must
        // not be folded in when it does arrive, so this looks for one.
        QSqlQuery& superseded =
            Prepared(QStringLiteral("SELECT 1 FROM events WHERE supersedes = ? LIMIT 1"));
        superseded.bindValue(0, event.id);
        if (!superseded.exec())
            return Failed(superseded);
        const bool replaced = superseded.next();
        superseded.finish();
        // The newest event of a detector is folded in; anything else has it folded again.
        const bool newest =
            state && event.supersedes.isEmpty() && !replaced &&
            (state->lastEvent.toMSecsSinceEpoch() < event.time.toMSecsSinceEpoch() ||
             (state->lastEvent.toMSecsSinceEpoch() == event.time.toMSecsSinceEpoch() &&
              state->lastEventId < event.id));
        // Adding one event to the saved state equals a full fold only if that event comes last.
        // With a last event at 1000 ms and id "b", one at 1000 ms with id "c" is applied; one with
        // id "a", or at 999 ms, leads to a rebuild, as does a detector with no state yet.
        if (newest) {
            Apply(*state, event);
            fault = SaveState(*state);
        } else {
            fault = RebuildDetector(*canonical);
        }
        break;
    }
    }
    // The entry that was replaced may concern something other than this event does. A retraction
    // without a detector of its own may withdraw a site's name, for one, and only the target tells
    // what to rebuild.
    if (fault || event.supersedes.isEmpty())
        return fault;
    // What the replaced entry had made is made again without it.
    const std::optional<RegisterEvent> target = Event(event.supersedes);
    if (readFault_)
        return readFault_;
    // The target is not in the register, so it has left no trace to undo. Should it arrive later,
    // the check for a replacement above keeps it out.
    if (!target)
        return std::nullopt;
    switch (target->Kind()) {
    case EventKind::SiteNamed:
    case EventKind::SiteIntervalSet:
        return RebuildSite(target->site);
    case EventKind::LineNamed:
        return RebuildLine(target->line);
    case EventKind::CylinderAdded:
    case EventKind::CylinderRetired:
        return RebuildCylinder(target->data.value(QStringLiteral("cylinder")).toString());
    default:
        if (target->detector.isEmpty())
            return std::nullopt;
        if (const std::optional<QString> canonical = Canonical(target->detector))
            return RebuildDetector(*canonical);
        // Reached when Canonical found nothing: returns the read's fault, or no fault if the id
        // simply has no row.
        return readFault_;
    }
}

// Folds the state anew from the events of all the ids that share this canonical id, leaving out
// superseded ones. The result depends only on which events are stored, not on the order they
// arrived in.
std::optional<RegisterFault> DetectorRegister::RebuildDetector(const QString& canonical)
{
    QSqlQuery& query =
        Prepared(QStringLiteral("SELECT %1 FROM detector_ids d JOIN events e ON e.detector = d.id "
                                "WHERE d.canonical = ? AND %2 ORDER BY e.utc_ms, e.id")
                     .arg(kEventColumns, kNotSuperseded));
    query.bindValue(0, canonical);
    if (!query.exec())
        return Failed(query);
    std::vector<RegisterEvent> events;
    while (query.next())
        if (std::optional<RegisterEvent> event = EventOf(query))
            events.push_back(std::move(*event));
    query.finish();
    // Equal times keep the order of their ids, as the query's text order does.
    std::stable_sort(events.begin(), events.end(), Earlier);
    // Starts from an empty state, so nothing a withdrawn event had set can linger.
    DetectorState state;
    state.id = canonical;
    for (const RegisterEvent& event : events)
        Apply(state, event);
    // With no site left, for instance once the entry that added the detector is retracted, the row
    // is removed. The ids stay in detector_ids, so later events can bring it back.
    if (!state.site.isEmpty())
        return SaveState(state);
    QSqlQuery& remove = Prepared(QStringLiteral("DELETE FROM detectors WHERE id = ?"));
    remove.bindValue(0, canonical);
    if (!remove.exec())
        return Failed(remove);
    return std::nullopt;
}

// Finds the site's name and interval from its remaining events and writes or removes its row.
std::optional<RegisterFault> DetectorRegister::RebuildSite(const QString& id)
{
    QSqlQuery& query = Prepared(
        QStringLiteral("SELECT e.kind, e.data FROM events e WHERE e.kind IN ('site_named', "
                       "'site_interval_set') AND e.site = ? AND %1 ORDER BY e.utc_ms, e.id")
            .arg(kNotSuperseded));
    query.bindValue(0, id);
    if (!query.exec())
        return Failed(query);
    QString name;
    std::optional<int> months;
    // Rows come oldest first and each overwrites only its own value. The name "A", then 6 months,
    // then the name "B" give "B" with 6 months.
    while (query.next()) {
        const QJsonObject data =
            QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
        if (query.value(0).toString() == QLatin1String("site_named"))
            name = data.value(QStringLiteral("name")).toString();
        else
            months = DataInteger(data, QStringLiteral("months"));
    }
    query.finish();
    // A site without a name has no row, even if an interval was set for it; the interval is still
    // in the events and returns with the next name. Both statements take the id as their first
    // mark.
    QSqlQuery& save =
        Prepared(name.isEmpty() ? QStringLiteral("DELETE FROM sites WHERE id = ?")
                                : QStringLiteral("INSERT OR REPLACE INTO sites VALUES(?, ?, ?)"));
    save.bindValue(0, id);
    if (!name.isEmpty()) {
        save.bindValue(1, name);
        save.bindValue(2, Integer(months));
    }
    if (!save.exec())
        return Failed(save);
    return std::nullopt;
}

// As for a site: the last remaining name wins, and the line's site is taken from that same event.
// If no name is left, the row goes.
std::optional<RegisterFault> DetectorRegister::RebuildLine(const QString& id)
{
    QSqlQuery& query = Prepared(QStringLiteral("SELECT e.site, e.data FROM events e WHERE e.kind "
                                               "= 'line_named' AND e.line = ? AND %1 "
                                               "ORDER BY e.utc_ms, e.id")
                                    .arg(kNotSuperseded));
    query.bindValue(0, id);
    if (!query.exec())
        return Failed(query);
    QString site;
    QString name;
    while (query.next()) {
        site = query.value(0).toString();
        name = QJsonDocument::fromJson(query.value(1).toString().toUtf8())
                   .object()
                   .value(QStringLiteral("name"))
                   .toString();
    }
    query.finish();
    QSqlQuery& save =
        Prepared(name.isEmpty() ? QStringLiteral("DELETE FROM lines WHERE id = ?")
                                : QStringLiteral("INSERT OR REPLACE INTO lines VALUES(?, ?, ?)"));
    save.bindValue(0, id);
    if (!name.isEmpty()) {
        save.bindValue(1, site);
        save.bindValue(2, name);
    }
    if (!save.exec())
        return Failed(save);
    return std::nullopt;
}

// An event has no column for its cylinder, so the id is taken out of the JSON data.
std::optional<RegisterFault> DetectorRegister::RebuildCylinder(const QString& id)
{
    QSqlQuery& query = Prepared(
        QStringLiteral("SELECT e.kind, e.data, e.utc_ms FROM events e WHERE e.kind IN "
                       "('cylinder_added', 'cylinder_retired') AND "
                       "json_extract(e.data, '$.cylinder') = ? AND %1 ORDER BY e.utc_ms, e.id")
            .arg(kNotSuperseded));
    query.bindValue(0, id);
    if (!query.exec())
        return Failed(query);
    std::optional<Cylinder> cylinder;
    qint64 added = 0;
    bool retired = false;
    while (query.next()) {
        const QJsonObject data =
            QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
        if (query.value(0).toString() == QLatin1String("cylinder_added")) {
            // A description that cannot be read is passed over, so the last readable one stays in
            // force.
            if (std::optional<Cylinder> read = CylinderFromFields(data)) {
                cylinder = read;
                added = query.value(2).toLongLong();
            }
        } else {
            // Retirement holds whatever comes after it: added, retired and added again still gives
            // a retired cylinder. Only superseding the retirement lifts it.
            retired = true;
        }
    }
    query.finish();
    // Without a readable description there is no row, even if the cylinder was retired.
    QSqlQuery& save = Prepared(
        !cylinder ? QStringLiteral("DELETE FROM cylinders WHERE id = ?")
                  : QStringLiteral("INSERT OR REPLACE INTO cylinders VALUES(?, ?, ?, ?, ?, ?, "
                                   "?, ?, ?, ?)"));
    // The INSERT names no columns, so these positions must follow the table's own order, the one
    // Cylinders also reads by.
    save.bindValue(0, id);
    if (cylinder) {
        save.bindValue(1, cylinder->gas);
        save.bindValue(2, cylinder->concentration);
        save.bindValue(3, cylinder->balance);
        save.bindValue(4, cylinder->number);
        save.bindValue(5, cylinder->lot);
        save.bindValue(6, cylinder->certificate);
        // An invalid date turns into an empty text and so into NULL.
        save.bindValue(7, Text(cylinder->expiry.toString(Qt::ISODate)));
        save.bindValue(8, retired ? 1 : 0);
        save.bindValue(9, added);
    }
    if (!save.exec())
        return Failed(save);
    return std::nullopt;
}

// Puts two detector ids, and whatever was joined to either before, under one canonical id and
// folds their events together. It makes no event of its own; the callers have stored one, or are
// reading it back. It has to run inside their transaction.
std::optional<RegisterFault> DetectorRegister::Join(const QString& a, const QString& b)
{
    // A join that lacks a proper id is passed over without a fault, so a rebuild of the whole
    // register goes on past it.
    if (!IsRegisterId(a) || !IsRegisterId(b))
        return std::nullopt;
    QString roots[2];
    const QString ids[2] = {a, b};
    // Goes from each id to the one that stands for its group, making a row for an id not seen
    // before.
    for (int i = 0; i < 2; ++i) {
        const std::optional<QString> canonical = Canonical(ids[i]);
        if (readFault_)
            return readFault_;
        if (canonical) {
            roots[i] = *canonical;
            continue;
        }
        QSqlQuery& add = Prepared(QStringLiteral("INSERT INTO detector_ids VALUES(?, ?)"));
        add.bindValue(0, ids[i]);
        add.bindValue(1, ids[i]);
        if (!add.exec())
            return Failed(add);
        roots[i] = ids[i];
    }
    // Already one detector, so repeating a join does no harm. An id joined to itself ends here
    // too.
    if (roots[0] == roots[1])
        return std::nullopt;
    // The smaller id stands for both, whichever register joined them first.
    const QString kept = std::min(roots[0], roots[1]);
    const QString gone = std::max(roots[0], roots[1]);
    // Moves the whole group and not just the one id. With 1 and 3 under 1, and 2 and 5 under 2,
    // joining 3 and 5 puts all four under 1. The canonical column therefore leads straight to the
    // final id, and Canonical needs a single lookup.
    QSqlQuery& move =
        Prepared(QStringLiteral("UPDATE detector_ids SET canonical = ? WHERE canonical = ?"));
    move.bindValue(0, kept);
    move.bindValue(1, gone);
    if (!move.exec())
        return Failed(move);
    // The events of this detector are now folded under the kept id, and a row left here would show
    // it twice.
    QSqlQuery& remove = Prepared(QStringLiteral("DELETE FROM detectors WHERE id = ?"));
    remove.bindValue(0, gone);
    if (!remove.exec())
        return Failed(remove);
    return RebuildDetector(kept);
}

// Gives the id of the site with this name and records the name if the register does not have it
// yet. The id is worked out from the name, so asking again finds the same site and writes nothing.
// The id is also returned when the write fails, so the fault must be checked first.
DetectorRegister::Named DetectorRegister::NameSite(const QString& name, const EventAuthor& author,
                                                   const QDateTime& time)
{
    Named named;
    if (const std::optional<QString> fault = TextFault(name, kSiteField)) {
        named.fault = Refused(Path(), *fault);
        return named;
    }
    named.id = SiteId(name);
    const std::optional<SiteEntry> known = Site(named.id);
    // A failed read looks like an unknown site and would lead to a needless second naming event.
    if (readFault_) {
        named.fault = readFault_;
        return named;
    }
    if (!known) {
        EventPlace place;
        place.site = named.id;
        named.fault = Write(MakeEvent(EventKind::SiteNamed, author, time, place,
                                      {{QStringLiteral("name"), Trimmed(name)}}))
                          .fault;
    }
    return named;
}

// Works as NameSite does, but the id is made from the site's id and the name together. The site
// itself is not looked up here.
DetectorRegister::Named DetectorRegister::NameLine(const QString& siteId, const QString& name,
                                                   const EventAuthor& author, const QDateTime& time)
{
    Named named;
    if (const std::optional<QString> fault = TextFault(name, kLineField)) {
        named.fault = Refused(Path(), *fault);
        return named;
    }
    named.id = LineId(siteId, name);
    const std::optional<LineEntry> known = Line(named.id);
    if (readFault_) {
        named.fault = readFault_;
        return named;
    }
    if (!known) {
        EventPlace place;
        place.site = siteId;
        place.line = named.id;
        named.fault = Write(MakeEvent(EventKind::LineNamed, author, time, place,
                                      {{QStringLiteral("name"), Trimmed(name)}}))
                          .fault;
    }
    return named;
}

// Reading.

std::vector<SiteEntry> DetectorRegister::Sites()
{
    readFault_.reset();
    std::vector<SiteEntry> sites;
    QSqlQuery& query = Prepared(QStringLiteral("SELECT id, name, interval_months FROM sites"));
    if (!query.exec() && ReadFailed(query))
        return sites;
    while (query.next())
        sites.push_back(
            {query.value(0).toString(), query.value(1).toString(), IntegerOf(query.value(2))});
    query.finish();
    // Sorted here and not in SQL, so that names follow the alphabet of the user's language.
    QCollator collator;
    std::sort(sites.begin(), sites.end(), [&](const SiteEntry& a, const SiteEntry& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return sites;
}

// Nothing returned means an unknown id or a failed read; NameSite shows how to tell them apart
// through readFault_.
std::optional<SiteEntry> DetectorRegister::Site(const QString& id)
{
    readFault_.reset();
    QSqlQuery& query =
        Prepared(QStringLiteral("SELECT id, name, interval_months FROM sites WHERE id = ?"));
    query.bindValue(0, id);
    if (!query.exec() && ReadFailed(query))
        return std::nullopt;
    std::optional<SiteEntry> site;
    if (query.next())
        site = SiteEntry{query.value(0).toString(), query.value(1).toString(),
                         IntegerOf(query.value(2))};
    query.finish();
    return site;
}

std::vector<LineEntry> DetectorRegister::Lines(const QString& siteId)
{
    readFault_.reset();
    std::vector<LineEntry> lines;
    QSqlQuery& query = Prepared(QStringLiteral("SELECT id, site, name FROM lines WHERE site = ?"));
    query.bindValue(0, siteId);
    if (!query.exec() && ReadFailed(query))
        return lines;
    while (query.next())
        lines.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    query.finish();
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(lines.begin(), lines.end(), [&](const LineEntry& a, const LineEntry& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return lines;
}

std::optional<LineEntry> DetectorRegister::Line(const QString& id)
{
    readFault_.reset();
    QSqlQuery& query = Prepared(QStringLiteral("SELECT id, site, name FROM lines WHERE id = ?"));
    query.bindValue(0, id);
    if (!query.exec() && ReadFailed(query))
        return std::nullopt;
    std::optional<LineEntry> line;
    if (query.next())
        line = LineEntry{query.value(0).toString(), query.value(1).toString(),
                         query.value(2).toString()};
    query.finish();
    return line;
}

// An empty siteId means the detectors of all sites. The two cases are separate SQL texts, and only
// the one for a site has a mark to bind.
std::vector<DetectorState> DetectorRegister::Detectors(const QString& siteId)
{
    readFault_.reset();
    std::vector<DetectorState> detectors;
    QSqlQuery& query = Prepared(
        siteId.isEmpty()
            ? QStringLiteral("SELECT %1 FROM detectors ORDER BY site, line, address")
                  .arg(kDetectorColumns)
            : QStringLiteral("SELECT %1 FROM detectors WHERE site = ? ORDER BY line, address")
                  .arg(kDetectorColumns));
    if (!siteId.isEmpty())
        query.bindValue(0, siteId);
    if (!query.exec() && ReadFailed(query))
        return detectors;
    while (query.next())
        detectors.push_back(StateOf(query));
    query.finish();
    return detectors;
}

// More than one can come back, since Resolve keeps only a newly added detector off a taken
// address. The latest in use comes first, which is the one Resolve picks.
std::vector<DetectorState> DetectorRegister::DetectorsAt(const QString& lineId, int address)
{
    readFault_.reset();
    std::vector<DetectorState> detectors;
    QSqlQuery& query = Prepared(QStringLiteral("SELECT %1 FROM detectors WHERE line = ? AND "
                                               "address = ? ORDER BY last_event_ms DESC")
                                    .arg(kDetectorColumns));
    query.bindValue(0, lineId);
    query.bindValue(1, address);
    if (!query.exec() && ReadFailed(query))
        return detectors;
    while (query.next())
        detectors.push_back(StateOf(query));
    query.finish();
    return detectors;
}

// Accepts any id the detector has ever had, including one joined into another; the state returned
// carries the canonical id.
std::optional<DetectorState> DetectorRegister::Detector(const QString& id)
{
    readFault_.reset();
    const std::optional<QString> canonical = Canonical(id);
    if (!canonical)
        return std::nullopt;
    return LoadState(*canonical);
}

// Goes through all the detectors because the match is made on NameKey of both tags, which the
// stored column does not hold.
std::vector<DetectorState> DetectorRegister::DetectorsTagged(const QString& tag)
{
    std::vector<DetectorState> tagged;
    const QString key = NameKey(tag);
    for (DetectorState& detector : Detectors())
        if (NameKey(detector.tag) == key)
            tagged.push_back(std::move(detector));
    return tagged;
}

// Newest first, and unlike the folds it keeps superseded entries, giving with each the id of the
// event that replaced it, or an empty id. Entries made under any of the joined ids are included.
std::vector<HistoryEntry> DetectorRegister::History(const QString& detectorId)
{
    readFault_.reset();
    std::vector<HistoryEntry> history;
    const std::optional<QString> canonical = Canonical(detectorId);
    if (!canonical)
        return history;
    QSqlQuery& query = Prepared(
        QStringLiteral("SELECT %1, (SELECT s.id FROM events s WHERE s.supersedes = e.id LIMIT 1) "
                       "FROM detector_ids d JOIN events e ON e.detector = d.id "
                       "WHERE d.canonical = ? ORDER BY e.utc_ms DESC, e.id DESC")
            .arg(kEventColumns));
    query.bindValue(0, *canonical);
    if (!query.exec() && ReadFailed(query))
        return history;
    // The id of the replacing event is the column right after those EventOf reads, hence the index
    // kEventColumnCount.
    while (query.next())
        if (std::optional<RegisterEvent> event = EventOf(query))
            history.push_back({std::move(*event), query.value(kEventColumnCount).toString()});
    query.finish();
    return history;
}

// The latest expiry comes first; cylinders without a date come last, as SQLite sorts NULL below
// any value. The columns are read by position, in the order RebuildCylinder writes them.
std::vector<Cylinder> DetectorRegister::Cylinders(bool withRetired)
{
    readFault_.reset();
    std::vector<Cylinder> cylinders;
    QSqlQuery& query = Prepared(
        withRetired ? QStringLiteral("SELECT * FROM cylinders ORDER BY expiry DESC, number")
                    : QStringLiteral("SELECT * FROM cylinders WHERE retired = 0 "
                                     "ORDER BY expiry DESC, number"));
    if (!query.exec() && ReadFailed(query))
        return cylinders;
    while (query.next()) {
        Cylinder cylinder;
        cylinder.id = query.value(0).toString();
        cylinder.gas = query.value(1).toString();
        cylinder.concentration = query.value(2).toDouble();
        cylinder.balance = query.value(3).toString();
        cylinder.number = query.value(4).toString();
        cylinder.lot = query.value(5).toString();
        cylinder.certificate = query.value(6).toString();
        cylinder.expiry = QDate::fromString(query.value(7).toString(), Qt::ISODate);
        cylinder.retired = query.value(8).toBool();
        cylinders.push_back(cylinder);
    }
    query.finish();
    return cylinders;
}

// Looks among the retired ones too, so that a cylinder named in an old entry can still be found.
std::optional<Cylinder> DetectorRegister::CylinderById(const QString& id)
{
    for (Cylinder& cylinder : Cylinders(true))
        if (cylinder.id == id)
            return std::move(cylinder);
    return std::nullopt;
}

// Events recorded with no site, oldest first, the order AssignmentCopies needs. Once assigned, an
// event is superseded by its copy and so no longer appears here.
std::vector<RegisterEvent> DetectorRegister::Unassigned()
{
    readFault_.reset();
    std::vector<RegisterEvent> events;
    QSqlQuery& query = Prepared(QStringLiteral("SELECT %1 FROM events e WHERE e.site IS NULL AND "
                                               "e.kind IN (%2) AND %3 ORDER BY e.utc_ms, e.id")
                                    .arg(kEventColumns, kUnassignedKinds, kNotSuperseded));
    if (!query.exec() && ReadFailed(query))
        return events;
    while (query.next())
        if (std::optional<RegisterEvent> event = EventOf(query))
            events.push_back(std::move(*event));
    query.finish();
    return events;
}

// A site's remaining events from a given time on. An empty list of kinds means all kinds, and an
// invalid time means from the beginning.
std::vector<RegisterEvent>
DetectorRegister::SiteEvents(const QString& siteId, const QStringList& kinds, const QDateTime& from)
{
    readFault_.reset();
    std::vector<RegisterEvent> events;
    QString sql =
        QStringLiteral("SELECT %1 FROM events e WHERE e.site = ? AND e.utc_ms >= ? AND %2")
            .arg(kEventColumns, kNotSuperseded);
    if (!kinds.isEmpty()) {
        QStringList marks;
        // One mark for each kind, so each length of the list makes an SQL text, and a prepared
        // statement, of its own.
        for (qsizetype i = 0; i < kinds.size(); ++i)
            marks << QStringLiteral("?");
        sql += QStringLiteral(" AND e.kind IN (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    QSqlQuery& query = Prepared(sql + QStringLiteral(" ORDER BY e.utc_ms, e.id"));
    query.bindValue(0, siteId);
    // The lowest possible number lets `utc_ms >= ?` hold for any event, so one statement serves
    // with and without a start.
    query.bindValue(1,
                    from.isValid() ? from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    // The site and the time take marks 0 and 1, so the kinds begin at 2.
    for (qsizetype i = 0; i < kinds.size(); ++i)
        query.bindValue(int(2 + i), kinds.at(i));
    if (!query.exec() && ReadFailed(query))
        return events;
    while (query.next())
        if (std::optional<RegisterEvent> event = EventOf(query))
            events.push_back(std::move(*event));
    query.finish();
    return events;
}

// Finds superseded events too; Derive depends on this to look up an entry that has just been
// replaced. It clears readFault_ at the start.
std::optional<RegisterEvent> DetectorRegister::Event(const QString& id)
{
    readFault_.reset();
    QSqlQuery& query =
        Prepared(QStringLiteral("SELECT %1 FROM events e WHERE e.id = ?").arg(kEventColumns));
    query.bindValue(0, id);
    if (!query.exec() && ReadFailed(query))
        return std::nullopt;
    std::optional<RegisterEvent> event;
    if (query.next())
        event = EventOf(query);
    query.finish();
    return event;
}

QHash<QString, QString> DetectorRegister::CanonicalIds()
{
    readFault_.reset();
    QHash<QString, QString> canonical;
    QSqlQuery& ids = Prepared(QStringLiteral("SELECT id, canonical FROM detector_ids"));
    if (!ids.exec() && ReadFailed(ids))
        return canonical;
    while (ids.next())
        canonical.insert(ids.value(0).toString(), ids.value(1).toString());
    ids.finish();
    return canonical;
}

// Counts superseded events as well. A 0 may also mean a failed read, which readFault_ then shows.
qint64 DetectorRegister::EventCount()
{
    readFault_.reset();
    QSqlQuery& query = Prepared(QStringLiteral("SELECT count(*) FROM events"));
    if (!query.exec() && ReadFailed(query))
        return 0;
    const qint64 count = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return count;
}

// Walks through all the events, superseded ones included, until `each` returns false. The result
// is false both when `each` stops it and when the read fails; in the second case readFault_ is set
// before any event is passed on.
bool DetectorRegister::ForEachEvent(const std::function<bool(const RegisterEvent&)>& each)
{
    readFault_.reset();
    // Uses a statement of its own, so that calls `each` makes into the register cannot restart it
    // midway.
    QSqlQuery query(db_->Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM events e ORDER BY e.seq").arg(kEventColumns)) &&
        ReadFailed(query))
        return false;
    while (query.next()) {
        const std::optional<RegisterEvent> event = EventOf(query);
        if (event && !each(*event))
            return false;
    }
    return true;
}

// What EntryOf looks up: a detector id's canonical id, states by canonical id, and site names by
// site id. Collecting them first spares a query for each entry of a list.
struct DetectorRegister::CalibrationNames {
    QHash<QString, QString> canonical;
    QHash<QString, DetectorState> detectors;
    QHash<QString, QString> sites;
};

// Reads the names for the whole register at once, for Calibrations; CalibrationOf fills the same
// struct for one detector and site only.
std::optional<DetectorRegister::CalibrationNames> DetectorRegister::NamesForCalibrations()
{
    CalibrationNames names;
    names.canonical = CanonicalIds();
    if (readFault_)
        return std::nullopt;
    for (DetectorState& detector : Detectors())
        names.detectors.insert(detector.id, std::move(detector));
    for (const SiteEntry& site : Sites())
        names.sites.insert(site.id, site.name);
    if (readFault_)
        return std::nullopt;
    return names;
}

// Builds one calibration entry from a correction event, the reading taken after it, if there is
// one, and the names collected beforehand. It reads nothing from the database.
CalibrationEntry DetectorRegister::EntryOf(const RegisterEvent& event,
                                           const std::optional<double>& after,
                                           const CalibrationNames& names) const
{
    CalibrationEntry entry;
    CalibrationRecord& record = entry.record;
    record.id = event.id;
    record.time = event.time;
    record.port = event.port;
    record.device = event.device;
    record.address = event.address ? QString::number(*event.address) : QString();
    record.checksum = Printable(event.data.value(QStringLiteral("checksum")).toString());
    // Whatever is not a zero correction counts as span, so the callers must pass only these two
    // kinds, and both do.
    record.kind =
        event.Kind() == EventKind::ZeroCorrection ? CalibrationKind::Zero : CalibrationKind::Span;
    // A missing sent value shows as 0, while the values before and after stay empty when there is
    // none.
    record.sent = DataNumber(event.data, QStringLiteral("sent")).value_or(0);
    record.before = DataNumber(event.data, QStringLiteral("before"));
    record.after = after;
    record.site = Printable(names.sites.value(event.site));
    if (!event.detector.isEmpty()) {
        // An id without a canonical one stands for itself. If the detector has no row, the entry
        // keeps its id but has no tag or location.
        entry.detector = names.canonical.value(event.detector, event.detector);
        if (const auto detector = names.detectors.constFind(entry.detector);
            detector != names.detectors.constEnd()) {
            record.tag = Printable(detector->tag);
            record.location = Printable(detector->location);
        }
    }
    // Taken from the copy of the cylinder's data inside the event, so the entry shows it as
    // recorded with the correction and not as it is described now.
    if (const std::optional<Cylinder> cylinder =
            CylinderFromFields(event.data.value(QStringLiteral("cylinder")).toObject())) {
        record.cylinder = CylinderText(*cylinder, QLocale());
        record.cylinderNumber = Printable(cylinder->number);
    }
    record.cylinderExpired = event.data.value(QStringLiteral("cylinder_expired")).toBool();
    return entry;
}

// The remaining zero and span corrections, newest first, each with its reading afterwards. The
// readings are separate events, so they are collected first and then matched by the correction's
// id.
std::vector<CalibrationEntry> DetectorRegister::Calibrations()
{
    readFault_.reset();
    std::vector<CalibrationEntry> entries;
    QHash<QString, double> after;
    {
        QSqlQuery& readings = Prepared(
            QStringLiteral("SELECT json_extract(e.data, '$.correction'), json_extract(e.data, "
                           "'$.value') FROM events e WHERE e.kind = 'correction_reading' AND %1")
                .arg(kNotSuperseded));
        if (!readings.exec() && ReadFailed(readings))
            return entries;
        // A reading without a value gets no entry here; converted to a number, it would show as a
        // measured 0.
        while (readings.next())
            if (!readings.value(1).isNull())
                after.insert(readings.value(0).toString(), readings.value(1).toDouble());
        readings.finish();
    }
    const std::optional<CalibrationNames> names = NamesForCalibrations();
    if (!names)
        return entries;
    QSqlQuery& query =
        Prepared(QStringLiteral("SELECT %1 FROM events e WHERE e.kind IN ('zero_correction', "
                                "'span_correction') AND %2 ORDER BY e.utc_ms DESC, e.seq DESC")
                     .arg(kEventColumns, kNotSuperseded));
    if (!query.exec() && ReadFailed(query))
        return entries;
    while (query.next()) {
        const std::optional<RegisterEvent> event = EventOf(query);
        if (!event)
            continue;
        const auto found = after.constFind(event->id);
        entries.push_back(EntryOf(
            *event, found != after.constEnd() ? std::optional(*found) : std::nullopt, *names));
    }
    query.finish();
    return entries;
}

// Accepts the id of a correction or of the reading made after it, and gives the same entry for
// both. Any other kind of event gives nothing. A superseded correction is still found by its id,
// though the list in Calibrations leaves it out.
std::optional<CalibrationEntry> DetectorRegister::CalibrationOf(const QString& eventId)
{
    std::optional<RegisterEvent> event = Event(eventId);
    // Steps from a reading to its correction; `event` must then be checked again, as the id it
    // names may not be stored.
    if (event && event->Kind() == EventKind::CorrectionReading)
        event = Event(event->data.value(QStringLiteral("correction")).toString());
    if (!event ||
        (event->Kind() != EventKind::ZeroCorrection && event->Kind() != EventKind::SpanCorrection))
        return std::nullopt;
    QSqlQuery& reading =
        Prepared(QStringLiteral("SELECT json_extract(e.data, '$.value') FROM events e WHERE "
                                "json_extract(e.data, '$.correction') = ? AND e.kind = "
                                "'correction_reading' AND %1 ORDER BY e.utc_ms LIMIT 1")
                     .arg(kNotSuperseded));
    reading.bindValue(0, event->id);
    if (!reading.exec() && ReadFailed(reading))
        return std::nullopt;
    std::optional<double> after;
    if (reading.next() && !reading.value(0).isNull())
        after = reading.value(0).toDouble();
    reading.finish();
    // The names of this one detector and its site.
    CalibrationNames names;
    if (!event->detector.isEmpty()) {
        if (const std::optional<QString> canonical = Canonical(event->detector)) {
            names.canonical.insert(event->detector, *canonical);
            if (std::optional<DetectorState> state = LoadState(*canonical))
                names.detectors.insert(*canonical, std::move(*state));
        }
    }
    if (const std::optional<SiteEntry> site = Site(event->site))
        names.sites.insert(site->id, site->name);
    if (readFault_)
        return std::nullopt;
    return EntryOf(*event, after, names);
}

DetectorRegister::Written DetectorRegister::AssignUnassigned(const QString& siteId,
                                                             const QString& lineId,
                                                             const EventAuthor& author,
                                                             const QDateTime& time, int* assigned)
{
    *assigned = 0;
    // The originals stay in the events table; the copies take their place by superseding them.
    std::vector<RegisterEvent> copies =
        AssignmentCopies(Unassigned(), siteId, lineId, author, time);
    Written written;
    // Unassigned gives an empty list on failure. This must be tested before WriteAll, which clears
    // readFault_ and would then report success with nothing assigned.
    if (readFault_) {
        written.fault = readFault_;
        return written;
    }
    int added = 0;
    written.fault = WriteAll(copies, &added);
    *assigned = added;
    written.added = added > 0;
    return written;
}

// Empties the derived tables and fills them again from the events, in one transaction, so a
// failure leaves the old contents. The order matters: detector ids first, then the joins, then the
// detectors, whose events are gathered by canonical id.
std::optional<RegisterFault> DetectorRegister::RebuildDerived()
{
    readFault_.reset();
    if (std::optional<RegisterFault> fault = db_->Begin())
        return fault;
    // Takes the fault from the query before rolling back, so the error reported is that of the
    // failed statement.
    const auto fail = [&](const QSqlQuery& query) {
        const std::optional<RegisterFault> fault = Failed(query);
        db_->Rollback();
        return fault;
    };
    QSqlQuery query(db_->Db());
    // At first each detector id stands for itself; the joins below then bring the groups together.
    for (const char* sql :
         {"DELETE FROM sites", "DELETE FROM lines", "DELETE FROM detectors",
          "DELETE FROM cylinders", "DELETE FROM detector_ids",
          "INSERT INTO detector_ids SELECT DISTINCT detector, detector FROM events "
          "WHERE detector IS NOT NULL"})
        if (!query.exec(QString::fromLatin1(sql)))
            return fail(query);
    // Read to the end before any join is made, as Join changes the tables and the query is used
    // again afterwards.
    std::vector<std::pair<QString, QString>> joins;
    if (!query.exec(QStringLiteral("SELECT detector, json_extract(data, '$.other') FROM events "
                                   "WHERE kind = 'detectors_joined' ORDER BY utc_ms, id")))
        return fail(query);
    while (query.next())
        joins.emplace_back(query.value(0).toString(), query.value(1).toString());
    for (const auto& [a, b] : joins)
        if (std::optional<RegisterFault> fault = Join(a, b)) {
            db_->Rollback();
            return fault;
        }
    // Pairs a query that lists ids with the method that rebuilds one of them, so the loop below
    // can treat all four tables alike.
    struct Rebuild {
        QString sql;
        std::optional<RegisterFault> (DetectorRegister::*step)(const QString&);
    };
    const Rebuild rebuilds[] = {
        {QStringLiteral("SELECT DISTINCT canonical FROM detector_ids"),
         &DetectorRegister::RebuildDetector},
        {QStringLiteral("SELECT DISTINCT site FROM events WHERE kind IN ('site_named', "
                        "'site_interval_set') AND site IS NOT NULL"),
         &DetectorRegister::RebuildSite},
        {QStringLiteral("SELECT DISTINCT line FROM events WHERE kind = 'line_named' AND line IS "
                        "NOT NULL"),
         &DetectorRegister::RebuildLine},
        {QStringLiteral("SELECT DISTINCT json_extract(data, '$.cylinder') FROM events WHERE kind "
                        "IN ('cylinder_added', 'cylinder_retired')"),
         &DetectorRegister::RebuildCylinder},
    };
    for (const Rebuild& rebuild : rebuilds) {
        if (!query.exec(rebuild.sql))
            return fail(query);
        // Collected first for the same reason as the joins: the steps write while a half-read
        // query would still be open.
        QStringList ids;
        while (query.next())
            ids << query.value(0).toString();
        for (const QString& id : ids)
            if (std::optional<RegisterFault> fault = (this->*rebuild.step)(id)) {
                db_->Rollback();
                return fault;
            }
    }
    // Saved along with the tables it speaks for. If the rebuild fails, the old version remains and
    // the next Open finds the tables stale again.
    if (!query.exec(QStringLiteral("INSERT OR REPLACE INTO register_info VALUES("
                                   "'derived_version', '%1')")
                        .arg(kDerivedVersion)))
        return fail(query);
    query.finish();
    // The database object is told only after the commit, so it does not count a rebuild that was
    // not kept.
    std::optional<RegisterFault> fault = db_->Commit();
    if (!fault)
        db_->DerivedRebuilt();
    return fault;
}

// Takes in events from elsewhere, such as the calibration file. It neither begins nor ends a
// transaction: the caller must, and must roll back on a fault, since part of the events may be
// stored by then. All are inserted first and each thing they affect is rebuilt once, so their
// order among themselves does not matter.
DetectorRegister::Taken DetectorRegister::TakeForeign(const std::vector<RegisterEvent>& events,
                                                      const EventAuthor& author,
                                                      const QDateTime& time)
{
    readFault_.reset();
    Taken taken;
    // Points into `events`, which stays unchanged throughout.
    std::vector<const RegisterEvent*> added;
    for (const RegisterEvent& event : events) {
        bool isNew = false;
        if ((taken.fault = Insert(event, &isNew)))
            return taken;
        // Events the register already had are not gone into again, so taking the same list twice
        // rebuilds nothing the second time.
        if (isNew)
            added.push_back(&event);
    }
    taken.added = int(added.size());
    // Sets, so ten events of one detector lead to a single rebuild of it.
    std::set<QString> detectors;
    std::set<QString> sites;
    std::set<QString> lines;
    std::set<QString> cylinders;
    // Notes what an event affects, along the same lines as Derive.
    const auto touch = [&](const RegisterEvent& event) {
        switch (event.Kind()) {
        case EventKind::SiteNamed:
        case EventKind::SiteIntervalSet:
            sites.insert(event.site);
            break;
        case EventKind::LineNamed:
            lines.insert(event.line);
            break;
        case EventKind::CylinderAdded:
        case EventKind::CylinderRetired:
            cylinders.insert(event.data.value(QStringLiteral("cylinder")).toString());
            break;
        default:
            if (!event.detector.isEmpty())
                detectors.insert(event.detector);
            break;
        }
    };
    for (const RegisterEvent* event : added) {
        touch(*event);
        // The replaced entry may have been stored long ago and concern another detector or site,
        // which must now be rebuilt without it.
        if (!event->supersedes.isEmpty()) {
            const std::optional<RegisterEvent> target = Event(event->supersedes);
            if (readFault_) {
                taken.fault = readFault_;
                return taken;
            }
            if (target)
                touch(*target);
        }
    }
    // Every detector id gets its row first, then the joins brought along are made.
    for (const QString& id : detectors) {
        // An id that is already known keeps its canonical id. Replacing the row instead would undo
        // a join made earlier.
        QSqlQuery& add =
            Prepared(QStringLiteral("INSERT OR IGNORE INTO detector_ids VALUES(?, ?)"));
        add.bindValue(0, id);
        add.bindValue(1, id);
        if (!add.exec()) {
            taken.fault = Failed(add);
            return taken;
        }
    }
    for (const RegisterEvent* event : added)
        if (event->Kind() == EventKind::DetectorsJoined)
            if ((taken.fault =
                     Join(event->detector, event->data.value(QStringLiteral("other")).toString())))
                return taken;
    // Looked up only after the joins, which may have changed the canonical ids. Two ids that now
    // share one are rebuilt once.
    std::set<QString> canonical;
    for (const QString& id : detectors) {
        const std::optional<QString> root = Canonical(id);
        if (readFault_) {
            taken.fault = readFault_;
            return taken;
        }
        canonical.insert(root.value_or(id));
    }
    for (const QString& id : canonical)
        if ((taken.fault = RebuildDetector(id)))
            return taken;
    for (const QString& id : sites)
        if ((taken.fault = RebuildSite(id)))
            return taken;
    for (const QString& id : lines)
        if ((taken.fault = RebuildLine(id)))
            return taken;
    for (const QString& id : cylinders)
        if ((taken.fault = RebuildCylinder(id)))
            return taken;
    // Two registers that each hold a detector at one place of a line hold one detector: their
    // records are joined, both descriptions kept and the newer one in force.
    for (const QString& id : canonical) {
        const std::optional<DetectorState> state = LoadState(id);
        if (readFault_) {
            taken.fault = readFault_;
            return taken;
        }
        // A detector joined into another earlier in this loop has no row any more and is passed
        // over here.
        if (!state || !state->address)
            continue;
        std::vector<DetectorState> there = DetectorsAt(state->line, *state->address);
        if (readFault_) {
            taken.fault = readFault_;
            return taken;
        }
        // The smallest id comes first because that is the one Join keeps, so the join event names
        // the surviving detector and `other` the one that goes.
        std::sort(there.begin(), there.end(),
                  [](const DetectorState& a, const DetectorState& b) { return a.id < b.id; });
        for (std::size_t i = 1; i < there.size(); ++i) {
            EventPlace place;
            place.site = state->site;
            place.line = state->line;
            place.detector = there.front().id;
            place.address = state->address;
            // The join is stored as an event so that RebuildDerived can make it again. It goes
            // through Insert and Join directly, as Write would begin a transaction inside the
            // caller's.
            const RegisterEvent join = MakeEvent(EventKind::DetectorsJoined, author, time, place,
                                                 {{QStringLiteral("other"), there.at(i).id}});
            bool isNew = false;
            if ((taken.fault = Insert(join, &isNew)) ||
                (taken.fault = Join(join.detector, there.at(i).id)))
                return taken;
            // Counts the merges and not the detectors: three at one address make 2.
            ++taken.joined;
        }
    }
    return taken;
}

// Brings the records of calibrations.csv into the register as events. The file is only read. If it
// is missing there is nothing to do, and that is no fault.
std::optional<RegisterFault> DetectorRegister::TakeOverCalibrations()
{
    const QString csv = folder_ + QStringLiteral("/calibrations.csv");
    const QFileInfo info(csv);
    if (!info.exists())
        return std::nullopt;
    // Read again only when the file has changed (a tool of an older version still adds to it).
    const QString stamp =
        QStringLiteral("%1:%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    QSqlQuery query(db_->Db());
    if (!query.exec(QStringLiteral("SELECT value FROM register_info WHERE key = "
                                   "'calibrations_csv'")))
        return Failed(query);
    if (query.next() && query.value(0).toString() == stamp)
        return std::nullopt;
    query.finish();
    const CalibrationStore::Contents contents = CalibrationStore(folder_).Read();
    if (!contents.error.isEmpty())
        return RegisterFault{RegisterFault::Kind::Failed, csv, contents.error};
    std::vector<RegisterEvent> events;
    // One record may yield more than one event, so they are put into a single list and sorted
    // together.
    for (const CalibrationRecord& record : contents.records)
        for (RegisterEvent& event : CalibrationEvents(record))
            events.push_back(std::move(event));
    std::sort(events.begin(), events.end(), Earlier);
    if (std::optional<RegisterFault> fault = db_->Begin())
        return fault;
    // After a change the whole file is offered again, and Insert passes over the events whose ids
    // are stored already.
    const Taken taken = TakeForeign(events, {}, QDateTime::currentDateTime());
    if (taken.fault) {
        db_->Rollback();
        return taken.fault;
    }
    // The stamp is committed together with the events. If anything fails, the old stamp stays and
    // the next Open tries again.
    QSqlQuery mark(db_->Db());
    mark.prepare(QStringLiteral("INSERT OR REPLACE INTO register_info VALUES('calibrations_csv', "
                                "?)"));
    mark.addBindValue(stamp);
    if (!mark.exec()) {
        const std::optional<RegisterFault> fault = Failed(mark);
        db_->Rollback();
        return fault;
    }
    return db_->Commit();
}

} // namespace olvenor
