/*
 * Keeps one state per configured detector and turns readings and exchange outcomes into
 * availability changes: Reading brings a detector online, while failed rounds counted by Exchange,
 * or PortClosed, take it offline.
 */
#include "gateway/detector_states.h"

namespace olvenor::gateway {

DetectorStates::DetectorStates(const std::vector<std::int32_t>& addresses)
{
    // operator[] creates the entry; the other methods use at(), which throws for an address not
    // listed here.
    for (std::int32_t address : addresses)
        states_[address];
}

bool DetectorStates::Reading(const DetectorReading& reading)
{
    State& state = states_.at(reading.address);
    state.reading = reading;
    state.failedRounds = 0;
    const bool changed = !state.online;
    state.online = true;
    return changed;
}

bool DetectorStates::Exchange(std::int32_t address, RoundExchange outcome, Clock::time_point now)
{
    State& state = states_.at(address);
    ++state.exchanges[static_cast<std::size_t>(outcome)];
    if (outcome == RoundExchange::Good || outcome == RoundExchange::Refused)
        state.lastAnswer = now;
    // A round fails at its first request that goes wrong: the data request, or the status
    // request after a good data reply.
    if (outcome == RoundExchange::Good || outcome == RoundExchange::PortFailed)
        return false;
    // The count goes up even while offline: failures 1 and 2 return false, the third returns true,
    // a fourth false again.
    if (++state.failedRounds < kFailedRoundsOffline || !state.online)
        return false;
    state.online = false;
    return true;
}

std::vector<std::int32_t> DetectorStates::PortClosed()
{
    std::vector<std::int32_t> changed;
    for (auto& [address, state] : states_) {
        if (state.online)
            changed.push_back(address);
        state.online = false;
        state.failedRounds = 0;
    }
    return changed;
}

} // namespace olvenor::gateway
