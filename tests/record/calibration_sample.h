#pragma once

#include "record/calibration_record.h"

#include <QTimeZone>

namespace olvenor::test {

// A span correction acknowledged on 2026-12-16 at `time` Moscow time, with every field filled
// but the concentration after it.
inline CalibrationRecord SampleSpan(const QTime& time)
{
    CalibrationRecord record;
    record.id = NewCalibrationId();
    record.time = QDateTime(QDate(2026, 12, 16), time, QTimeZone(3 * 3600));
    record.port = QStringLiteral("COM1");
    record.device = QStringLiteral("/dev/ttyUSB0");
    record.address = QStringLiteral("1");
    record.checksum = QStringLiteral("1A2B3C4D");
    record.kind = CalibrationKind::Span;
    record.sent = 42.8;
    record.before = 8.4;
    return record;
}

} // namespace olvenor::test
