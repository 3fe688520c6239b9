/*
 * Turns exchanges overheard on the line into entries of the detectors' records. FeedHeard goes
 * through them in order and hands those addressed to one detector to Take, which chooses the
 * action by command. Points get the record's clock time at the moment of feeding, so the order of
 * the list is the order of the points.
 */
#include "app/trend/heard_feed.h"

#include "app/trend/detector_readings.h"
#include "app/trend/reading_feed.h"
#include "app/trend/reading_record.h"

#include <exception>

namespace olvenor {

namespace {

void TakeThreshold(ReadingRecord& record, int number, const BcdValue& value)
{
    // Each threshold has its own try, so a bad first value does not keep the second from being
    // stored.
    try {
        record.SetThreshold(number, BcdToFloat(value));
    } catch (const std::exception&) {
        // Digits the detector cannot mean: the threshold stays as it was known.
    }
}

void Take(const HeardRecord& heard, ReadingRecord& record)
{
    // Both halves are needed: the branches below dereference heard.decoded once this is true.
    const bool answered = heard.outcome == HeardOutcome::Answered && heard.decoded;
    switch (*heard.command) {
    case Command::DataPoll:
        if (!answered) {
            record.AddGap();
            return;
        }
        // A decoded reply of some other type adds neither a value nor a gap.
        if (const auto* reading = std::get_if<ConcentrationReading>(&*heard.decoded)) {
            try {
                record.AddValue(BcdToFloat(reading->concentration));
            } catch (const std::exception&) {
                record.AddGap();
            }
        }
        return;
    case Command::Status:
        // Without an answer the last known status is left alone; only a data poll records a loss.
        if (answered)
            if (const auto* status = std::get_if<StatusReading>(&*heard.decoded))
                record.SetStatus(ReadingStatusOf(status->kind));
        return;
    case Command::ReadThresholds:
        if (answered)
            if (const auto* thresholds = std::get_if<ThresholdsReading>(&*heard.decoded)) {
                TakeThreshold(record, 1, thresholds->threshold1);
                TakeThreshold(record, 2, thresholds->threshold2);
            }
        return;
    default:
        return;
    }
}

} // namespace

void FeedHeard(const std::vector<HeardRecord>& records, DetectorReadings& readings,
               const QString& line)
{
    // Address 0 speaks to every detector at once, so there is no single record for it.
    for (const HeardRecord& heard : records) {
        // Listening ended before the reply could come: nothing is known of it.
        if (heard.kind != HeardRecord::Kind::Exchange || heard.address == 0 || !heard.command ||
            heard.outcome == HeardOutcome::Unfinished)
            continue;
        try {
            Take(heard, readings.Of({line, heard.address}));
        } catch (const std::exception&) {
            return; // no memory for a new detector's record: the window goes on without it
        }
    }
}

} // namespace olvenor
