#include "record/record_time.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>

namespace olvenor {

QString RecordTime(const QDateTime& moment)
{
    const int offset = moment.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void ReadLocalTimeZoneOnce()
{
    static const char* const kZoneFile = "/etc/localtime";
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QString::fromLatin1(kZoneFile)))
        return;
    // The leading colon names a file; glibc reads it once while TZ keeps this value.
    qputenv("TZ", QByteArray(":") + kZoneFile);
}

QDateTime ParseRecordTime(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}\.\d{3})([+-])(\d{2}):(\d{2})$)"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return {};
    // Date and time apart: as one they would be read in this machine's zone, where the writer's
    // hour may not exist (a summer-time gap).
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss.zzz"));
    const int minutes = match.captured(4).toInt() * 60 + match.captured(5).toInt();
    if (!date.isValid() || !time.isValid() || minutes > 18 * 60)
        return {};
    const int offset = (match.captured(3) == QLatin1String("-") ? -60 : 60) * minutes;
    return QDateTime(date, time, QTimeZone(offset));
}

} // namespace olvenor
