/*
 * Keeps one reading record per detector key, found by linear search and created on first request.
 * Of is the one place where records are made, so it also hands each new one the shared clock and
 * rule, while the setters store these for later records and push them to the existing ones.
 */
#include "app/trend/detector_readings.h"

namespace olvenor {

DetectorReadings::DetectorReadings(const DetectorKey& first, QObject* parent)
    : QObject(parent), current_(first)
{
    Of(first);
}

int DetectorReadings::IndexOf(const DetectorKey& key) const
{
    for (std::size_t i = 0; i < detectors_.size(); ++i)
        if (detectors_[i].key == key)
            return int(i);
    return -1;
}

ReadingRecord& DetectorReadings::Of(const DetectorKey& key)
{
    if (const int index = IndexOf(key); index >= 0)
        return At(index);
    auto* record = new ReadingRecord(this);
    // An unset clock is not passed on: it would replace the record's own default with an empty
    // function, which throws when called.
    if (clock_)
        record->SetClock(clock_);
    record->SetRule(rule_);
    detectors_.push_back({key, record});
    // Sent after the push_back, so that a slot can already use the index.
    emit detectorAdded(Count() - 1);
    return *record;
}

void DetectorReadings::SetCurrent(const DetectorKey& key)
{
    if (key == current_)
        return;
    // The detector left is no longer followed: its trend breaks there, rather than drawing a
    // line across the time it was not asked.
    ReadingRecord& left = Current();
    // No gap is added after a gap, so switching back and forth does not pile them up.
    if (!left.Store().Empty() && !left.Store().At(left.Store().Size() - 1).IsGap())
        left.AddGap();
    current_ = key;
    Of(key);
    emit currentChanged();
}

QString DetectorReadings::Name(const DetectorKey& key)
{
    return QStringLiteral("адрес %1, %2").arg(key.address).arg(key.line);
}

void DetectorReadings::SetClock(ReadingRecord::Clock clock)
{
    clock_ = std::move(clock);
    for (const Detector& detector : detectors_)
        detector.record->SetClock(clock_);
}

void DetectorReadings::SetRule(const SettlingRule& rule)
{
    rule_ = rule;
    for (const Detector& detector : detectors_)
        detector.record->SetRule(rule);
}

} // namespace olvenor
