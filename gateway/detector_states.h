#pragma once

#include "core/session/round_poller.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace olvenor::gateway {

// What the gateway knows of each detector of its line: whether it answers, its newest reading and
// how its exchanges ended. A detector is online from a reading on, and offline from the start,
// after kFailedRoundsOffline rounds in a row without a reading, or while the port is closed.
class DetectorStates {
public:
    static constexpr int kFailedRoundsOffline = 3;
    using Clock = std::chrono::steady_clock;

    struct State {
        bool online = false;
        int failedRounds = 0;
        std::optional<DetectorReading> reading;      // the newest
        std::optional<Clock::time_point> lastAnswer; // any intact reply, refusals too
        std::array<std::uint64_t, kRoundExchangeCount> exchanges{};
    };

    explicit DetectorStates(const std::vector<std::int32_t>& addresses);

    // Each returns whether the detector's availability changed.
    bool Reading(const DetectorReading& reading);
    bool Exchange(std::int32_t address, RoundExchange outcome, Clock::time_point now);
    // The port is gone: every detector is offline; returns those that were online.
    std::vector<std::int32_t> PortClosed();

    const std::map<std::int32_t, State>& All() const { return states_; }
    const State& Of(std::int32_t address) const { return states_.at(address); }

private:
    std::map<std::int32_t, State> states_;
};

} // namespace olvenor::gateway
