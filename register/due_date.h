#pragma once

#include "register/detector_state.h"

#include <QDate>

#include <optional>

namespace olvenor {

inline constexpr int kDefaultIntervalMonths = 6;

enum class DueStatus {
    Current, // the due date is further away than the warning
    DueSoon, // within the warning (the due date itself included)
    Overdue, // past its due date
    Unknown, // no calibration and no installation date on record: taken as overdue
};

struct Due {
    std::optional<QDate> date;
    DueStatus status = DueStatus::Unknown;
    int months = kDefaultIntervalMonths; // the interval in force

    // Needs calibrating now: past due, or nothing on record shows it calibrated.
    bool Overdue() const { return status == DueStatus::Overdue || status == DueStatus::Unknown; }
};

// The next due date: the detector's interval (else the site's, else six months) after its last
// calibration, or after its installation when it has none on record.
Due DueOf(const DetectorState& detector, std::optional<int> siteMonths, const QDate& today,
          int warningDays = 30);

// "просрочен", "скоро", "в срок", "нет калибровки"
QString DueStatusText(DueStatus status);

} // namespace olvenor
