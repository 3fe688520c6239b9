#pragma once

#include <QDateTime>
#include <QString>

namespace olvenor {

// A moment as every file of the service record writes it: local date and time to the
// millisecond with the offset from UTC, "2026-12-16T10:15:30.123+03:00" (never "Z", so every
// line has the same width and shape).
QString RecordTime(const QDateTime& moment);

// The moment RecordTime wrote, with its offset; an invalid QDateTime for any other text.
QDateTime ParseRecordTime(const QString& text);

} // namespace olvenor
