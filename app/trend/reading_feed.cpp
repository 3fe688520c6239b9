#include "app/trend/reading_feed.h"

#include "app/trend/detector_readings.h"
#include "app/trend/reading_record.h"

#include <exception>

namespace olvenor {

ReadingStatus ReadingStatusOf(StatusKind kind)
{
    switch (kind) {
    case StatusKind::SensorBreak:
        return ReadingStatus::Break;
    case StatusKind::Threshold2Exceeded:
        return ReadingStatus::Threshold2;
    case StatusKind::Threshold1Exceeded:
        return ReadingStatus::Threshold1;
    case StatusKind::Normal:
        break;
    }
    return ReadingStatus::Normal;
}

namespace {

// A threshold the detector sent; each is read on its own, as the window shows them.
void TakeThreshold(ReadingRecord& record, int number, const BcdValue& value)
{
    try {
        record.SetThreshold(number, BcdToFloat(value));
    } catch (const std::exception&) {
        // Digits the detector cannot mean: the window reports it; the line stays where it was.
    }
}

} // namespace

void ReadingFeed::ExchangeEnded(const ExchangeReport& report) noexcept
{
    if (report.address == 0)
        return;
    ReadingRecord* found = nullptr;
    try {
        found = &readings_.Of({readings_.CurrentKey().line, report.address});
    } catch (const std::exception&) {
        return; // no memory for a new detector's record: the window goes on without it
    }
    ReadingRecord& record = *found;
    const bool replied = report.result == ExchangeReport::Result::Replied && report.reply;
    switch (report.command) {
    case Command::DataPoll:
        if (!replied) {
            record.AddGap();
            return;
        }
        if (const auto* reading = std::get_if<ConcentrationReading>(&*report.reply)) {
            // A good reply the engine could show: its value decodes.
            try {
                record.AddValue(BcdToFloat(reading->concentration));
            } catch (const std::exception&) {
                record.AddGap();
            }
        }
        return;
    case Command::Status:
        if (!replied)
            return;
        if (const auto* status = std::get_if<StatusReading>(&*report.reply))
            record.SetStatus(ReadingStatusOf(status->kind));
        return;
    case Command::ReadThresholds:
        if (!replied)
            return;
        if (const auto* thresholds = std::get_if<ThresholdsReading>(&*report.reply)) {
            TakeThreshold(record, 1, thresholds->threshold1);
            TakeThreshold(record, 2, thresholds->threshold2);
        }
        return;
    case Command::WriteThreshold1:
    case Command::WriteThreshold2:
        if (replied && report.valueSent)
            record.SetThreshold(report.command == Command::WriteThreshold1 ? 1 : 2,
                                *report.valueSent);
        return;
    default:
        return;
    }
}

} // namespace olvenor
