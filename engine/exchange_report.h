#pragma once

#include "engine/commands.h"
#include "engine/replies.h"

#include <cstdint>
#include <optional>

namespace olvenor {

// How one request ended, for whatever keeps a record of the exchange beside the window's
// displays and log (a trend, calibration records). Given after the displays and the log line.
struct ExchangeReport {
    enum class Result {
        Replied,     // a good reply; reply holds what it says
        Refused,     // the detector's exception frame for the request; exceptionCode says why
        BadReply,    // the reply's CRC was wrong, or it answers another request
        Undecodable, // a good CRC around a value that cannot be read; its error is thrown next
        NoReply,     // the time-out expired first
    };

    Command command = Command::DataPoll;
    std::uint8_t address = 0; // the address byte the request went to (0: everyone)
    Result result = Result::NoReply;
    std::optional<double> valueSent; // a write's value as it went out on the line
    std::optional<DecodedReply> reply;
    std::uint8_t exceptionCode = 0; // Refused only
    // NoReply: the time-out that makes the link count as lost (the row's linkLost line was
    // logged); what the window shows of the detector is no longer current.
    bool linkLost = false;
};

class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    // Must not throw: the engine has finished with the request when it is called.
    virtual void ExchangeEnded(const ExchangeReport& report) noexcept = 0;
};

} // namespace olvenor
