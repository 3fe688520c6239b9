#pragma once

#include "register/register_event.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace olvenor {

class DetectorRegister;

// A service visit to a site: begun with who it is for, who does it and on which day, ended with
// what was seen of each detector, and reported (the report's PDF and CSV kept in the register).
// Each is an event of the site (VisitStarted, VisitEnded, VisitReported); the visit is known by
// its start's id. What the visit did to the detectors (thresholds written, corrections,
// procedures, thresholds and checksums read) is in their own events, made while it ran.
struct VisitStart {
    QString customer;
    QString technician;
    QDate date;
};

// What the visit saw of one detector: only what the register does not keep otherwise (its
// reading, whether it answered, what failed).
struct VisitSighting {
    int address = 0;
    QString detector;                    // its id; empty when it is not in the register
    QString tag;                         // as shown then
    std::optional<double> concentration; // the last reading taken
    QString status;                      // its status word then ("НОРМА"); empty: none read
    bool answering = false;              // answered at its last turn
    QDateTime lastAnswer;                // when it last answered; invalid: never
    QStringList failures; // what failed, in Russian ("запись порогов: отказ датчика: 04 (...)")
    friend bool operator==(const VisitSighting&, const VisitSighting&) = default;
};

struct VisitEntry {
    QString id; // the start's
    QString site;
    QString line;
    VisitStart start;
    QDateTime started;
    QDateTime ended; // invalid while the visit goes on
    std::vector<VisitSighting> seen;
    QString reportId;   // the newest report's event; empty: none
    QString reportName; // its file name ("визит-2026-03-02.pdf")
    QDateTime reported;
    bool Open() const { return !ended.isValid(); }
};

struct VisitReportFiles {
    QString name; // of the PDF; the CSV has the same with .csv
    QByteArray pdf;
    QByteArray csv;
};

RegisterEvent VisitStartEvent(const QString& site, const QString& line, const VisitStart& start,
                              const EventAuthor& author, const QDateTime& time);
RegisterEvent VisitEndEvent(const VisitEntry& visit, const std::vector<VisitSighting>& seen,
                            const EventAuthor& author, const QDateTime& time);
RegisterEvent VisitReportEvent(const VisitEntry& visit, const VisitReportFiles& files,
                               const EventAuthor& author, const QDateTime& time);

// Why the event cannot be written (one sentence in Russian), or nothing.
std::optional<QString> VisitFault(const RegisterEvent& event);

// A site's visits, oldest first, with their end and their newest report (without its files).
std::vector<VisitEntry> ReadVisits(DetectorRegister& reg, const QString& siteId);
// The newest report of a visit, its files; nothing when it has none.
std::optional<VisitReportFiles> ReadVisitReport(DetectorRegister& reg, const QString& siteId,
                                                const QString& visitId);

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::VisitReportFiles)
