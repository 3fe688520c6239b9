/*
 * Makes record ids from random UUIDs and maps a correction kind to its stored word and back;
 * KindFromText compares against KindText itself, so the two directions cannot disagree.
 */
#include "record/calibration_record.h"

#include <QUuid>

namespace olvenor {

QString NewCalibrationId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString KindText(CalibrationKind kind)
{
    return kind == CalibrationKind::Zero ? QStringLiteral("ноль")
                                         : QStringLiteral("чувствительность");
}

std::optional<CalibrationKind> KindFromText(const QString& text)
{
    for (CalibrationKind kind : {CalibrationKind::Zero, CalibrationKind::Span}) {
        if (text == KindText(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace olvenor
