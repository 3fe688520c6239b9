#pragma once

#include "gateway/detector_states.h"
#include "gateway/gateway_config.h"

#include <QByteArray>

#include <cstdint>

namespace olvenor::gateway {

// What the gateway itself is doing, beside its detectors.
struct GatewayFigures {
    bool portOpen = false;
    bool brokerConnected = false;
    std::uint64_t queued = 0;       // readings waiting for the broker
    std::uint64_t droppedTotal = 0; // readings dropped from a full queue
    std::uint64_t published = 0;    // readings the broker has acknowledged
};

// The Prometheus text exposition format (version 0.0.4) of every detector and the gateway. A
// detector's concentration, status and alarms are given only while it is online: a value kept
// from before it went silent is not a current one. now: the steady clock's, for the ages.
QByteArray MetricsText(const GatewayConfig& config, const DetectorStates& states,
                       const GatewayFigures& figures, DetectorStates::Clock::time_point now);

} // namespace olvenor::gateway
