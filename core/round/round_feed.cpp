/*
 * Connects a round poller's signals to an overview, so that readings and failed turns reach it as
 * the poller reports them. One call makes the connections and returns; calling it twice for the
 * same pair would deliver each event twice.
 */
#include "core/round/round_feed.h"

#include "core/round/line_overview.h"
#include "core/session/round_poller.h"

namespace olvenor {

namespace {

QString WhyFailed(RoundExchange outcome, const QString& detail)
{
    switch (outcome) {
    case RoundExchange::TimedOut:
        return QStringLiteral("нет ответа");
    case RoundExchange::Refused:
        // A refusal's detail is shown as it is, while link and port failures get a prefix naming
        // their kind.
        return detail;
    case RoundExchange::BadCrc:
    case RoundExchange::Invalid:
        return QStringLiteral("ошибка связи: ") + detail;
    case RoundExchange::PortFailed:
        return QStringLiteral("порт: ") + detail;
    case RoundExchange::Good:
        break;
    }
    return detail;
}

} // namespace

void FeedFromRound(RoundPoller& poller, LineOverview& overview)
{
    // The overview is the connection's context object, so Qt drops the connection when it is
    // destroyed and the captured reference is not used afterwards.
    QObject::connect(&poller, &RoundPoller::ReadingTaken, &overview,
                     [&overview](const DetectorReading& reading) {
                         HeardReading heard;
                         heard.address = reading.address;
                         heard.concentration = reading.concentration;
                         heard.status = reading.status;
                         heard.time = reading.time;
                         heard.at = reading.answered;
                         overview.TakeReading(heard);
                     });
    QObject::connect(
        &poller, &RoundPoller::DetectorFailed, &overview,
        [&overview](std::int32_t address, Command, RoundExchange outcome, const QString& detail) {
            // The signal carries no time, so the failure is dated when it is handled.
            overview.TakeFailure(address, WhyFailed(outcome, detail),
                                 std::chrono::steady_clock::now());
        });
}

} // namespace olvenor
