#pragma once

#include "engine/exchange_report.h"

#include <vector>

namespace olvenor {

// The engine tells one observer how each request ended; this one passes every report on to each
// record kept beside the window (the trend, ...), in the order they were added. Not owned.
class ExchangeObservers : public ExchangeObserver {
public:
    void Add(ExchangeObserver& observer) { observers_.push_back(&observer); }
    void ExchangeEnded(const ExchangeReport& report) noexcept override
    {
        for (ExchangeObserver* observer : observers_)
            observer->ExchangeEnded(report);
    }

private:
    std::vector<ExchangeObserver*> observers_;
};

} // namespace olvenor
