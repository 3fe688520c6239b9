#pragma once

#include "app/trend/reading_record.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace olvenor {

// A detector as the readings know it: the line it answers on and its address there.
struct DetectorKey {
    QString line; // the port name and the device behind it: "COM1 (/dev/ttyUSB0)"
    int address = 0;
    friend bool operator==(const DetectorKey&, const DetectorKey&) = default;
};

// The concentration records of this run, one per detector (line and address), so that readings,
// thresholds and the settled-reading judgement of one detector are never another's; and which
// detector requests go to now. The settled-reading rule and the clock are every record's.
class DetectorReadings : public QObject {
    Q_OBJECT
public:
    // The detector requests go to at first; its record is made now.
    explicit DetectorReadings(const DetectorKey& first, QObject* parent = nullptr);

    // The detector's record, made (and announced) the first time it is asked for.
    ReadingRecord& Of(const DetectorKey& key);
    // Makes the detector the one requests go to; the one left gets a gap.
    void SetCurrent(const DetectorKey& key);
    const DetectorKey& CurrentKey() const { return current_; }
    ReadingRecord& Current() { return Of(current_); }

    // Every detector with a record, in the order they first came.
    int Count() const { return int(detectors_.size()); }
    const DetectorKey& KeyAt(int index) const { return detectors_.at(std::size_t(index)).key; }
    ReadingRecord& At(int index) const { return *detectors_.at(std::size_t(index)).record; }
    int IndexOf(const DetectorKey& key) const; // -1 when it has no record

    // "адрес 5, COM1 (/dev/ttyUSB0)"
    static QString Name(const DetectorKey& key);

    void SetClock(ReadingRecord::Clock clock);
    const SettlingRule& Rule() const { return rule_; }
    void SetRule(const SettlingRule& rule);

signals:
    void detectorAdded(int index);
    void currentChanged();

private:
    struct Detector {
        DetectorKey key;
        ReadingRecord* record; // a child
    };
    std::vector<Detector> detectors_;
    DetectorKey current_;
    ReadingRecord::Clock clock_;
    SettlingRule rule_;
};

} // namespace olvenor
