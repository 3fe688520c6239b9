/*
 * Turns the records of a listened line into calls on the overview, in the order given. A record
 * that is not a finished exchange with one detector is passed over. Of the others, a failed one
 * becomes TakeFailure, and a decoded concentration or status becomes TakeReading. No state is kept
 * between calls, so passing the same records again applies them again.
 */
#include "core/round/listened_feed.h"

#include "core/round/line_overview.h"

#include <chrono>
#include <exception>

namespace olvenor {

namespace {

// Why the master's request to a detector got no reading out of it; empty when it did.
QString WhyFailed(const HeardRecord& heard)
{
    switch (heard.outcome) {
    case HeardOutcome::Answered:
        return {};
    case HeardOutcome::Refused:
    case HeardOutcome::WrongReply:
    case HeardOutcome::BadCrc:
    case HeardOutcome::Torn:
        // The prefix keeps this text from being empty even when replyText is, and the caller takes
        // empty to mean success.
        return QStringLiteral("мастеру: ") + QString::fromStdString(heard.replyText);
    case HeardOutcome::NoReply:
        return QStringLiteral("не отвечает мастеру");
    case HeardOutcome::Broadcast:
    case HeardOutcome::Unfinished:
        break;
    }
    return {};
}

} // namespace

void FeedFromListening(const std::vector<HeardRecord>& records, LineOverview& overview,
                       const std::function<QDateTime(std::int64_t microseconds)>& wallTime)
{
    for (const HeardRecord& heard : records) {
        if (heard.kind != HeardRecord::Kind::Exchange || heard.address == 0 || !heard.command ||
            heard.outcome == HeardOutcome::Broadcast || heard.outcome == HeardOutcome::Unfinished)
            continue;
        // The moment is that of the reply's first byte when there was a reply, else the record's
        // own time.
        const std::int64_t at = heard.reply ? heard.reply->firstMicroseconds : heard.time;
        // LineOverview::Current subtracts this from a steady_clock time, so the microseconds must
        // count from that clock's epoch.
        const std::chrono::steady_clock::time_point steady{std::chrono::microseconds(at)};
        if (const QString why = WhyFailed(heard); !why.isEmpty()) {
            overview.TakeFailure(heard.address, why, steady);
            continue;
        }
        if (!heard.decoded)
            continue;
        HeardReading reading;
        reading.address = heard.address;
        reading.time = wallTime(at);
        reading.at = steady;
        if (const auto* data = std::get_if<ConcentrationReading>(&*heard.decoded)) {
            try {
                reading.concentration = BcdToFloat(data->concentration);
            } catch (const std::exception&) {
                // The frame was sound but its value does not decode, so the turn counts as failed
                // and the old reading stays.
                overview.TakeFailure(
                    heard.address,
                    QStringLiteral("мастеру: ") + QString::fromStdString(heard.replyText), steady);
                continue;
            }
        } else if (const auto* status = std::get_if<StatusReading>(&*heard.decoded)) {
            reading.status = *status;
        } else {
            continue; // thresholds, the checksum, an acknowledgement: no reading
        }
        overview.TakeReading(reading);
    }
}

} // namespace olvenor
