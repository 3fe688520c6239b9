#pragma once

#include "register/register_event.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace olvenor {

// What the register knows of a detector now: the fold of its events in time order, without the
// superseded ones. The detectors table of the register holds one per detector.
struct DetectorState {
    QString id; // the detector's id (the smallest of those joined into it)
    QString site;
    QString line;
    std::optional<int> address;
    // The description in force: the newest.
    QString tag;
    QString location;
    QString serial;
    QString gas;
    QDate installed;
    std::optional<int> intervalMonths; // the detector's own; none: the site's
    QDateTime described;

    QDateTime lastEvent;
    QString lastEventId;
    qint64 events = 0;

    // The last correction or calibration procedure, and how it went.
    QString lastCalibrationId;
    QDateTime lastCalibration;
    QString lastCalibrationKind; // the event kind's name
    std::optional<double> lastCalibrationSent;
    std::optional<double> lastCalibrationAfter;
    QString lastCalibrationVerdict; // a procedure's verdict text; empty for a bare correction
    // The last calibration the due date counts from.
    QDateTime calibrated;

    QString checksum;
    bool checksumChanged = false; // the last one read differs from the one before it
    std::optional<double> threshold1;
    std::optional<double> threshold2;

    friend bool operator==(const DetectorState&, const DetectorState&) = default;
};

// Takes one more event, newer than every one taken before.
//
// What counts as a calibration for the due date: a span correction the detector acknowledged
// (the calibration this tool does by hand: zero, then span on a certified gas), or an event whose
// data says it is a calibration that passed ("calibration": true, "passed": true), as a guided
// procedure records its verdict. A zero correction alone, a span correction made within a
// procedure (data "procedure": its verdict decides), or a failed procedure, does not.
void Apply(DetectorState& state, const RegisterEvent& event);

// The event counts for the due date.
bool CountsAsCalibration(const RegisterEvent& event);

} // namespace olvenor
