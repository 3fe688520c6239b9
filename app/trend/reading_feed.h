#pragma once

#include "engine/exchange_report.h"
#include "readings/reading_store.h"

namespace olvenor {

class DetectorReadings;
class ReadingRecord;

// The status a record keeps of the detector's status.
ReadingStatus ReadingStatusOf(StatusKind kind);

// Keeps the concentration records from the engine's reports, each in the record of the detector
// the request went to (on the current line, at the address the request went to, whatever the
// address field says by the time it ends; nothing of a request to every detector): every data
// reply's concentration (the value the concentration label shows), a lost or bad data reply as a
// gap, the status of each status reply, and the thresholds as read from the detector or as
// written once the detector acknowledged them (the value that went out).
class ReadingFeed : public ExchangeObserver {
public:
    explicit ReadingFeed(DetectorReadings& readings) : readings_(readings) {}
    void ExchangeEnded(const ExchangeReport& report) noexcept override;

private:
    DetectorReadings& readings_;
};

} // namespace olvenor
