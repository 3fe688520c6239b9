#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace olvenor {

enum class CalibrationKind { Zero, Span };

// One zero or span correction the detector acknowledged. Concentrations are in % НКПР.
struct CalibrationRecord {
    QString id;     // unique across tools and runs (NewCalibrationId)
    QDateTime time; // when the detector acknowledged it
    QString port;
    QString device;
    QString address;
    QString checksum; // the firmware checksum read since the tool started; empty when none was
    CalibrationKind kind = CalibrationKind::Zero;
    double sent = 0;
    std::optional<double> before; // the concentration shown before the request
    std::optional<double> after;  // the first one read after the acknowledgement

    // What the detector register knows of it (none of it is in calibrations.csv).
    QString site;
    QString tag;
    QString location;
    QString cylinder; // the certified gas it was given, as a sentence; empty when not recorded
    QString cylinderNumber;
    bool cylinderExpired = false;

    friend bool operator==(const CalibrationRecord&, const CalibrationRecord&) = default;
};

QString NewCalibrationId();
QString KindText(CalibrationKind kind); // "ноль", "чувствительность"
std::optional<CalibrationKind> KindFromText(const QString& text);

} // namespace olvenor
