#pragma once

#include "record/calibration_record.h"
#include "register/cylinder.h"
#include "register/detector_state.h"
#include "register/register_database.h"
#include "register/register_event.h"
#include "register/register_fault.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace olvenor {

struct SiteEntry {
    QString id;
    QString name;
    std::optional<int> intervalMonths;
};

struct LineEntry {
    QString id;
    QString site;
    QString name;
};

// An event of a detector's card, and the event that replaced it, if one did.
struct HistoryEntry {
    RegisterEvent event;
    QString supersededBy;
};

// A correction as "Протоколы калибровки" lists it: the record, with what the register knows of
// the detector and the cylinder, and the detector's id (empty when not known).
struct CalibrationEntry {
    CalibrationRecord record;
    QString detector;
};

// The detector register of one data folder: sites, lines, detectors, cylinders and every event
// about them, in <data>/register.sqlite. Used on one thread (the one that opened it); two
// programs may use one folder at once (SQLite's locks; a writer waits for the other up to the
// busy wait). Every write is one transaction, durable when it returns.
class DetectorRegister {
public:
    using Options = RegisterDatabase::Options;
    struct Opened {
        std::unique_ptr<DetectorRegister> reg;
        std::optional<RegisterFault> fault;
    };
    // Opens (or creates) the register of the data folder. A register opened for writing takes
    // over the records of <data>/calibrations.csv it does not hold yet (the file is only read).
    static Opened Open(const QString& dataFolder, const Options& options = {});
    ~DetectorRegister();

    const QString& Path() const { return db_->Path(); }
    const QString& DataFolder() const { return folder_; }
    bool Writable() const { return db_->Writable(); }
    const QString& ReadOnlyReason() const { return db_->ReadOnlyReason(); }
    RegisterDatabase& Database() { return *db_; }
    // Why calibrations.csv could not be taken over when the register was opened; nothing when
    // it was, or there is none.
    const std::optional<RegisterFault>& TakeOverFault() const { return takeOverFault_; }

    // What a write did: the event as stored (its detector found from its line and address, a
    // checksum compared with the last one), whether it was new (an id already held adds
    // nothing), or why it was not written. A fault of kind Refused is the caller's to fix; any
    // other may go away (a lock, a full disk) and the same event can be written again.
    struct Written {
        RegisterEvent event;
        bool added = false;
        std::optional<RegisterFault> fault;
    };
    Written Write(RegisterEvent event);
    // Several in one transaction: all or none.
    std::optional<RegisterFault> WriteAll(std::vector<RegisterEvent>& events, int* added = nullptr);

    // The site of that name, named in the register when it is not yet (a SiteNamed event);
    // likewise a line of a site. The id, or the fault.
    struct Named {
        QString id;
        std::optional<RegisterFault> fault;
    };
    Named NameSite(const QString& name, const EventAuthor& author, const QDateTime& time);
    Named NameLine(const QString& siteId, const QString& name, const EventAuthor& author,
                   const QDateTime& time);

    // Reads. On a database error they return what they have (nothing) and ReadFault says why.
    std::vector<SiteEntry> Sites();
    std::optional<SiteEntry> Site(const QString& id);
    std::vector<LineEntry> Lines(const QString& siteId);
    std::optional<LineEntry> Line(const QString& id);
    // A site's detectors by line and address; all of them when siteId is empty.
    std::vector<DetectorState> Detectors(const QString& siteId = {});
    std::vector<DetectorState> DetectorsAt(const QString& lineId, int address);
    std::optional<DetectorState> Detector(const QString& id); // by any id joined into it
    std::vector<DetectorState> DetectorsTagged(const QString& tag);
    // The card: every event of the detector, the superseded ones too, newest first.
    std::vector<HistoryEntry> History(const QString& detectorId);
    std::vector<Cylinder> Cylinders(bool withRetired = false);
    std::optional<Cylinder> CylinderById(const QString& id);
    // Events made while no site was chosen, not yet assigned (superseded) to one.
    std::vector<RegisterEvent> Unassigned();
    std::vector<CalibrationEntry> Calibrations();
    // The correction with that id (or the one a reading after it names).
    std::optional<CalibrationEntry> CalibrationOf(const QString& eventId);
    // Every event in the order this register took them; stops when `each` returns false.
    bool ForEachEvent(const std::function<bool(const RegisterEvent&)>& each);
    std::optional<RegisterEvent> Event(const QString& id);
    // A site's events, oldest first, without the superseded ones: of the kinds given (as stored;
    // all when empty) and, when `from` is valid, from that moment on.
    std::vector<RegisterEvent> SiteEvents(const QString& siteId, const QStringList& kinds = {},
                                          const QDateTime& from = {});
    // Every detector id the events name, with the id of the detector it is one with.
    QHash<QString, QString> CanonicalIds();
    qint64 EventCount();
    std::optional<RegisterFault> ReadFault() const { return readFault_; }

    // Events made while no site was chosen, assigned to this site and line: each superseded by a
    // copy that names them and the detector then at its address. The number assigned.
    Written AssignUnassigned(const QString& siteId, const QString& lineId,
                             const EventAuthor& author, const QDateTime& time, int* assigned);

    // Builds the derived tables again from the events.
    std::optional<RegisterFault> RebuildDerived();

    // Used by the import: takes events written elsewhere as they are (no detector looked up,
    // nothing refused but what does not read), then builds what they touch and joins detectors
    // the two registers hold at one place. Inside a transaction of the caller's.
    struct Taken {
        int added = 0;
        int joined = 0;
        std::optional<RegisterFault> fault;
    };
    Taken TakeForeign(const std::vector<RegisterEvent>& events, const EventAuthor& author,
                      const QDateTime& time);

private:
    DetectorRegister(QString folder, std::unique_ptr<RegisterDatabase> db);

    QSqlQuery& Prepared(const QString& sql);
    bool ReadFailed(const QSqlQuery& query);
    std::optional<RegisterFault> Failed(const QSqlQuery& query) const;

    // Inside a transaction.
    std::optional<RegisterFault> Resolve(RegisterEvent& event);
    std::optional<RegisterFault> Insert(const RegisterEvent& event, bool* added);
    std::optional<RegisterFault> Derive(const RegisterEvent& event);
    std::optional<RegisterFault> RebuildDetector(const QString& canonical);
    std::optional<RegisterFault> RebuildSite(const QString& id);
    std::optional<RegisterFault> RebuildLine(const QString& id);
    std::optional<RegisterFault> RebuildCylinder(const QString& id);
    std::optional<RegisterFault> Join(const QString& a, const QString& b);
    std::optional<RegisterFault> SaveState(const DetectorState& state);
    std::optional<QString> Canonical(const QString& id);
    std::optional<DetectorState> LoadState(const QString& canonical);
    std::optional<RegisterFault> TakeOverCalibrations();
    struct CalibrationNames; // what Calibrations() names the detectors and sites by
    std::optional<CalibrationNames> NamesForCalibrations();
    CalibrationEntry EntryOf(const RegisterEvent& correction, const std::optional<double>& after,
                             const CalibrationNames& names) const;

    QString folder_;
    std::unique_ptr<RegisterDatabase> db_;
    std::vector<std::pair<QString, std::unique_ptr<QSqlQuery>>> prepared_;
    std::optional<RegisterFault> readFault_;
    std::optional<RegisterFault> takeOverFault_;
};

// Copies of events made while no site was chosen that assign them to a site and line, each
// superseding its original (a reading after a correction names the correction's copy); the
// register finds each copy's detector from its address when it is written.
std::vector<RegisterEvent> AssignmentCopies(const std::vector<RegisterEvent>& unassigned,
                                            const QString& siteId, const QString& lineId,
                                            const EventAuthor& author, const QDateTime& time);

// Checks an event before it is written: its id, time and the texts typed into it.
std::optional<QString> EventFault(const RegisterEvent& event);

} // namespace olvenor
