#pragma once

#include <QDateTime>
#include <QString>

namespace olvenor {

// A moment as every file of the service record writes it: local date and time to the
// millisecond with the offset from UTC, "2026-12-16T10:15:30.123+03:00" (never "Z", so every
// line has the same width and shape).
QString RecordTime(const QDateTime& moment);

// Has the C library read the local time zone once, at the program's start, instead of checking
// its file again at every conversion (as it does while TZ is unset: a stat of /etc/localtime,
// several per frame once the record is kept). A zone set in TZ is left as it is. A zone changed
// while the program runs is taken at its next start; every time written carries its offset from
// UTC, so the record stays unambiguous meanwhile. Call before any thread is started.
void ReadLocalTimeZoneOnce();

// The moment RecordTime wrote, with its offset; an invalid QDateTime for any other text.
QDateTime ParseRecordTime(const QString& text);

} // namespace olvenor
