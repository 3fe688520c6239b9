#pragma once

#include "register/detector_register.h"
#include "register/due_date.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <vector>

namespace olvenor {

// What stands out about a detector in the register's tables and lists.
enum class DetectorFlag {
    Overdue,         // past its due date
    NeverCalibrated, // no calibration or installation date on record
    DueSoon,         // due within the warning
    ChecksumChanged, // the last firmware checksum read differs from the one before it
    TagRepeated,     // another detector of the site has the same tag
    AddressShared,   // another detector is recorded at the same address of the line
    NoTag,
};

QString FlagText(DetectorFlag flag); // "просрочен", for people
QString FlagName(DetectorFlag flag); // "overdue", for JSON and CSV

// A detector as the tables show it: its state, where it is, its due date and its flags.
struct DetectorRow {
    DetectorState detector;
    QString siteName;
    QString lineName;
    Due due;
    std::vector<DetectorFlag> flags;

    bool Has(DetectorFlag flag) const;
};

// The rows of the detectors given (one site's, or all), in their order; `sites` and `lines`
// name them and give the sites' intervals.
std::vector<DetectorRow> DetectorRows(std::vector<DetectorState> detectors,
                                      const std::vector<SiteEntry>& sites,
                                      const std::vector<LineEntry>& lines, const QDate& today,
                                      int warningDays = 30);

// Reads them from the register: a site's (all when siteId is empty).
std::vector<DetectorRow> DetectorRows(DetectorRegister& reg, const QString& siteId,
                                      const QDate& today, int warningDays = 30);

// The last calibration in a few words: "чувствительность 42,8 → 42,7", "ноль 0", a procedure's
// verdict; empty when there was none.
QString CalibrationResult(const DetectorState& detector, const QLocale& locale);

} // namespace olvenor
