#include "engine/exchange_engine.h"

#include "engine/reply_match.h"
#include "engine/status_words.h"
#include "protocol/bcd_value.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

namespace olvenor {

namespace {

// Data and status time-outs in a row before the link is reported lost.
constexpr std::int32_t kFaultsForLinkError = 4;

} // namespace

void ExchangeEngine::HandleReply()
{
    state_.replyComplete = false;
    state_.requestOutstanding = false;
    // The reply awaited after a time-out, or a later one: the line is clear again.
    lateReplyTicks_ = 0;
    // The reply shows the frame has left, whether or not the port has said so yet.
    state_.frameOnItsWay = false;
    // The request was answered: a time-out that fired just before this tick must not also log
    // it as unanswered, nor count it as a fault of the link.
    state_.replyTimedOut = false;
    timer_.Stop();

    const CommandRow& row = RowOf(state_.sentCommand);
    const std::span<const std::uint8_t> reply(
        state_.reply.data(),
        std::min<std::size_t>(state_.expectedReplyLength, state_.reply.size()));
    const ReplyMatch match = MatchReply(state_.request, reply);
    if (match.verdict == ReplyVerdict::Exception) {
        HandleRefusal(row, match.exceptionCode);
        return;
    }
    // A frame for another request (a late one to another address, say) is not this request's
    // reply, however intact.
    if (match.verdict != ReplyVerdict::Answer) {
        panel_.AppendLog(std::string(row.log.badReply), state_.request[0]);
        Report(ExchangeReport::Result::BadReply);
        return;
    }
    const DecodedReply decoded = row.decode(reply);
    try {
        ShowReply(decoded);
    } catch (...) {
        Report(ExchangeReport::Result::Undecodable);
        throw;
    }
    if (!row.log.replied.empty())
        panel_.AppendLog(std::string(row.log.replied), state_.request[0]);
    Report(ExchangeReport::Result::Replied, decoded);
    if (!row.endsPollCycle)
        return;
    if (row.followUp)
        state_.pending.Insert(*row.followUp);
    state_.linkFaults = 0;
    // The exchange holds for a while after a good reading, without blocking the window.
    holding_ = true;
    try {
        hold_.Begin();
    } catch (...) {
        holding_ = false;
        throw;
    }
}

void ExchangeEngine::HandleRefusal(const CommandRow& row, std::uint8_t exceptionCode)
{
    panel_.AppendLog(RefusalLine(row.command, exceptionCode), state_.request[0]);
    // The detector is there and answering: the silent polls in a row start again, as after a
    // reading, but nothing follows from it (no status request, no hold).
    if (row.endsPollCycle)
        state_.linkFaults = 0;
    Report(ExchangeReport::Result::Refused, std::nullopt, exceptionCode);
}

void ExchangeEngine::ShowReply(const DecodedReply& reply)
{
    std::visit(
        [this](const auto& reading) {
            using Reading = std::decay_t<decltype(reading)>;
            if constexpr (std::is_same_v<Reading, ConcentrationReading>) {
                panel_.ShowConcentration(
                    "C   " +
                    ValueToText(BcdToFloat(reading.concentration), panel_.DecimalSeparator()) +
                    "  %НКПР");
            } else if constexpr (std::is_same_v<Reading, ChecksumReading>) {
                char hex[9];
                std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", reading.bytes[0],
                              reading.bytes[1], reading.bytes[2], reading.bytes[3]);
                panel_.ShowChecksum(std::string("ВЕР.ПО 1.1  ") + hex);
            } else if constexpr (std::is_same_v<Reading, ThresholdsReading>) {
                const std::string separator = panel_.DecimalSeparator();
                panel_.ShowThreshold(ValueField::Threshold1,
                                     ValueToText(BcdToFloat(reading.threshold1), separator));
                panel_.ShowThreshold(ValueField::Threshold2,
                                     ValueToText(BcdToFloat(reading.threshold2), separator));
            } else if constexpr (std::is_same_v<Reading, StatusReading>) {
                panel_.ShowStatus("Статус  - " + std::string(StatusWord(reading.kind)),
                                  ColourOf(reading.kind));
            }
        },
        reply);
}

void ExchangeEngine::ReportTimeout()
{
    state_.replyTimedOut = false;
    state_.requestOutstanding = false;
    // Reception stays armed: a reply that comes late is still handled as this request's.
    lateReplyTicks_ = kLateReplyTicks;
    timer_.Stop();

    const CommandRow& row = RowOf(state_.sentCommand);
    const bool linkLost = row.countsLinkFaults && ++state_.linkFaults >= kFaultsForLinkError;
    if (linkLost) {
        panel_.AppendLog(std::string(row.log.linkLost), state_.request[0]);
        state_.linkFaults = 0;
    } else if (!row.log.noReply.empty()) {
        panel_.AppendLog(std::string(row.log.noReply), state_.request[0]);
    }
    Report(ExchangeReport::Result::NoReply, {}, 0, linkLost);
}

void ExchangeEngine::Report(ExchangeReport::Result result, std::optional<DecodedReply> reply,
                            std::uint8_t exceptionCode, bool linkLost) const
{
    if (observer_ == nullptr)
        return;
    ExchangeReport report;
    report.command = state_.sentCommand;
    report.address = state_.request[0];
    report.result = result;
    if (sentValue_)
        report.valueSent = BcdToFloat(*sentValue_);
    report.reply = std::move(reply);
    report.exceptionCode = exceptionCode;
    report.linkLost = linkLost;
    observer_->ExchangeEnded(report);
}

} // namespace olvenor
