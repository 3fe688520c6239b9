#pragma once

#include "engine/exchange_report.h"

namespace olvenor {

class ReadingRecord;

// Keeps the concentration record from the engine's reports: every data reply's concentration
// (the value the concentration label shows), a lost or bad data reply as a gap, the status of each
// status reply, and the thresholds as read from the detector or as written once the detector
// acknowledged them (the value that went out).
class ReadingFeed : public ExchangeObserver {
public:
    explicit ReadingFeed(ReadingRecord& record) : record_(record) {}
    void ExchangeEnded(const ExchangeReport& report) noexcept override;

private:
    ReadingRecord& record_;
};

} // namespace olvenor
