#pragma once

#include "protocol/requests.h"

#include <cstdint>

namespace olvenor {

// The engine's whole state; zero at start. Flags are bytes holding 0 or 1.
struct LinkState {
    std::uint8_t RecvPos = 0;
    std::uint8_t ReplyLen = 0;
    std::uint8_t RequestKind = 0;
    LinkBuffer RecvBuf{};
    LinkBuffer SendBuf{};
    std::uint32_t Crc = 0;
    std::int32_t PollTicks = 0;
    std::int32_t LinkFaults = 0;
    std::uint8_t ReplyTimedOut = 0;
    std::uint8_t ReplyReady = 0;
    std::uint8_t Busy = 0;
    std::uint8_t Receiving = 0;
    std::uint8_t PendingAddress = 0;
    std::uint8_t PendingStatus = 0;
    std::uint8_t PendingThresholds = 0;
    std::uint8_t PendingThreshold1 = 0;
    std::uint8_t PendingThreshold2 = 0;
    std::uint8_t PendingChecksum = 0;
    std::uint8_t PendingSpan = 0;
    std::uint8_t PendingZero = 0;
};

} // namespace olvenor
