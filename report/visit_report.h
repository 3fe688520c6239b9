#pragma once

#include "register/site_visit.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

namespace olvenor {

class DetectorRegister;

// One detector seen on the visit, as the report lists it.
struct VisitReportRow {
    int address = 0;
    QString tag;
    QString location;
    QString reading;               // "8,4 %НКПР, НОРМА", or why there is none current
    QStringList deviations;        // from the site's profile, as last read on the visit
    QStringList thresholdsWritten; // "ПОРОГ1 = 7 (10:20:05)", and writes that failed
    QStringList procedures;        // corrections and procedures, each with its time
    QStringList verdicts;          // a procedure's verdict; empty for a bare correction
    QStringList certificates;      // a procedure's certificate number
    QString nextDue;               // "02.09.2026 (в срок)"
    bool answering = false;        // answered at its last turn
    bool passed = false;           // answering, checked, nothing deviating or failed
    bool attention = false;        // something found wrong: a deviation, a failure
    bool overdue = false;
};

// Its verdict in the report's words: "без замечаний", "есть замечания", "нет ответа", "не
// проверен".
QString RowVerdict(const VisitReportRow& row);

struct VisitReportSummary {
    int seen = 0;
    int passed = 0;
    int failed = 0;
    int notAnswering = 0;
    int unchecked = 0; // answering, nothing found wrong, but not checked against the profile
    int overdue = 0;
};

// The report of a visit: what was done to the detectors comes from the register's events made
// during the visit (thresholds and checksums read and written, corrections, procedures), what
// was seen of them (readings, answers, failed writes) from the visit's own sightings.
struct VisitReport {
    QString siteName;
    QString lineName;
    VisitStart start;
    QDateTime started;
    QDateTime ended;
    QString profile; // the site's profile in force, in a line
    std::vector<VisitReportRow> rows;
    VisitReportSummary summary;
};

// Builds it from the register (read on the caller's thread) for the visit and what it saw,
// dates and numbers in locale; the due dates as of `today`.
VisitReport BuildVisitReport(DetectorRegister& reg, const VisitEntry& visit,
                             const std::vector<VisitSighting>& seen, const QDate& today,
                             const QLocale& locale);

// The report as CSV (UTF-8 with its byte-order mark, ';' between fields, as a spreadsheet of a
// Russian locale opens it): the header's fields, a row per detector, the summary.
QByteArray VisitReportCsv(const VisitReport& report);

// The file name the report is kept and saved under: "визит-2026-03-02-Котельная №3.pdf", with
// what a file name cannot hold replaced.
QString VisitReportName(const VisitReport& report);

} // namespace olvenor
