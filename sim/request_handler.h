#pragma once

#include "sim/detector.h"
#include "sim/registers.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olvenor::sim {

struct Answer {
    std::vector<std::uint8_t> reply; // CRC included; empty when the request gets no reply
    std::string note;                // what the request did, for the line log
};

// Answers one request that reached this slave (its own address or 0) with an intact CRC,
// as a Modbus slave serving functions 03 and 16 does.
Answer AnswerRequest(Detector& detector, const ValueOverrides& overrides,
                     std::span<const std::uint8_t> request);

} // namespace olvenor::sim
