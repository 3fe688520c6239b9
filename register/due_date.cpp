/*
 * Works out when a detector is next due for calibration and turns the resulting status into
 * display text.
 */
#include "register/due_date.h"

namespace olvenor {

Due DueOf(const DetectorState& detector, std::optional<int> siteMonths, const QDate& today,
          int warningDays)
{
    Due due;
    due.months = detector.intervalMonths.value_or(siteMonths.value_or(kDefaultIntervalMonths));
    // With neither date valid, due keeps its Unknown status and has no date, though months is
    // already set.
    const QDate base =
        detector.calibrated.isValid() ? detector.calibrated.date() : detector.installed;
    if (!base.isValid())
        return due;
    due.date = base.addMonths(due.months);
    // Calibrated on 15 January with six months, it is due on 15 July: with a 30-day warning, 14
    // June is Current, 15 June to 15 July DueSoon, 16 July Overdue.
    if (today > *due.date)
        due.status = DueStatus::Overdue;
    else if (today.daysTo(*due.date) <= warningDays)
        due.status = DueStatus::DueSoon;
    else
        due.status = DueStatus::Current;
    return due;
}

QString DueStatusText(DueStatus status)
{
    switch (status) {
    case DueStatus::Current:
        return QStringLiteral("в срок");
    case DueStatus::DueSoon:
        return QStringLiteral("скоро");
    case DueStatus::Overdue:
        return QStringLiteral("просрочен");
    case DueStatus::Unknown:
        break;
    }
    return QStringLiteral("нет калибровки");
}

} // namespace olvenor
