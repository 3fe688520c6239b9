#pragma once

#include "register/register_event.h"

#include <QSqlQuery>
#include <QString>

#include <optional>

namespace olvenor {

// The columns of the events table as every query of events reads them (the table named "e").
extern const QString kEventColumns;
inline constexpr int kEventColumnCount = 15;

// The event of a row whose columns from `first` on are kEventColumns; nothing when the row does
// not hold one (a register written by other means: no UUID, no kind, no time, data that is not
// a JSON object).
std::optional<RegisterEvent> EventOf(const QSqlQuery& query, int first = 0);

} // namespace olvenor
