/*
 * Folds register events into what is known of one detector, one event per call. Apply first
 * updates the event count and the last event, then the fields that the event's kind governs, and
 * last asks CountsAsCalibration whether the date the interval runs from moves. No times are
 * compared here, so the order of calls decides the result: events must arrive oldest first, since
 * a later call overwrites what an earlier one left.
 */
#include "register/detector_state.h"

namespace olvenor {

namespace {

// Replaces the whole description and merges nothing: toString() on a missing key gives an empty
// string, so a field left out of a newer event is cleared.
void Describe(DetectorState& state, const RegisterEvent& event)
{
    const QJsonObject& data = event.data;
    state.tag = data.value(QStringLiteral("tag")).toString();
    state.location = data.value(QStringLiteral("location")).toString();
    state.serial = data.value(QStringLiteral("serial")).toString();
    state.gas = data.value(QStringLiteral("gas")).toString();
    state.installed =
        QDate::fromString(data.value(QStringLiteral("installed")).toString(), Qt::ISODate);
    state.intervalMonths = DataInteger(data, QStringLiteral("months"));
    // An interval outside 1 to 120 months is dropped: 0 or 121 leaves none, and DueOf then falls
    // back on the site's.
    if (state.intervalMonths && (*state.intervalMonths < 1 || *state.intervalMonths > 120))
        state.intervalMonths.reset();
    state.described = event.time;
}

} // namespace

bool CountsAsCalibration(const RegisterEvent& event)
{
    // A span correction made within a procedure counts only through the procedure's verdict.
    if (event.Kind() == EventKind::SpanCorrection)
        return !event.data.contains(QStringLiteral("procedure"));
    // A missing flag reads as false, so both must be present and true.
    return event.data.value(QStringLiteral("calibration")).toBool() &&
           event.data.value(QStringLiteral("passed")).toBool();
}

void Apply(DetectorState& state, const RegisterEvent& event)
{
    ++state.events;
    state.lastEvent = event.time;
    state.lastEventId = event.id;
    const QJsonObject& data = event.data;
    switch (event.Kind()) {
    case EventKind::DetectorAdded:
        // The place is taken while none is known. A second such event renews the description but
        // does not undo an address assigned since.
        if (state.site.isEmpty()) {
            state.site = event.site;
            state.line = event.line;
            state.address = event.address;
        }
        Describe(state, event);
        break;
    case EventKind::DetectorDescribed:
        Describe(state, event);
        break;
    case EventKind::AddressAssigned:
        if (const std::optional<int> to = DataInteger(data, QStringLiteral("to")))
            state.address = *to;
        break;
    case EventKind::ZeroCorrection:
    case EventKind::SpanCorrection:
        // The reading and verdict of the previous correction go together with its id, or they
        // would be shown against this one.
        state.lastCalibrationId = event.id;
        state.lastCalibration = event.time;
        state.lastCalibrationKind = event.kind;
        state.lastCalibrationSent = DataNumber(data, QStringLiteral("sent"));
        state.lastCalibrationAfter.reset();
        state.lastCalibrationVerdict.clear();
        break;
    case EventKind::CorrectionReading:
        // A reading names its correction by event id; one that belongs to an earlier correction is
        // ignored.
        if (data.value(QStringLiteral("correction")).toString() == state.lastCalibrationId)
            state.lastCalibrationAfter = DataNumber(data, QStringLiteral("value"));
        break;
    case EventKind::ThresholdWritten: {
        const std::optional<double> value = DataNumber(data, QStringLiteral("value"));
        const std::optional<int> which = DataInteger(data, QStringLiteral("threshold"));
        if (value && which == 1)
            state.threshold1 = value;
        else if (value && which == 2)
            state.threshold2 = value;
        break;
    }
    case EventKind::ThresholdsRead:
        // Both are overwritten, so a threshold with no value in the event becomes unknown instead
        // of keeping its old value.
        state.threshold1 = DataNumber(data, QStringLiteral("threshold1"));
        state.threshold2 = DataNumber(data, QStringLiteral("threshold2"));
        break;
    case EventKind::ChecksumRead: {
        const QString checksum = data.value(QStringLiteral("checksum")).toString();
        if (!checksum.isEmpty()) {
            // Must run before the new checksum is stored. The first one read is no change;
            // readings A, B, B give false, true, false.
            state.checksumChanged = !state.checksum.isEmpty() && state.checksum != checksum;
            state.checksum = checksum;
        }
        break;
    }
    default:
        // A procedure of a later version names its verdict; it is the last calibration then.
        if (data.value(QStringLiteral("calibration")).toBool()) {
            state.lastCalibrationId = event.id;
            state.lastCalibration = event.time;
            state.lastCalibrationKind = event.kind;
            state.lastCalibrationSent.reset();
            state.lastCalibrationAfter.reset();
            state.lastCalibrationVerdict = data.value(QStringLiteral("verdict")).toString();
        }
        break;
    }
    // Runs after the switch for every kind. A failed procedure thus becomes the last calibration
    // above but leaves this date alone.
    if (CountsAsCalibration(event))
        state.calibrated = event.time;
}

} // namespace olvenor
