#pragma once

#include "protocol/bcd_value.h"

#include <array>
#include <cstdint>
#include <span>
#include <variant>

namespace olvenor {

// What a detector's reply says, read from its bytes without any engine: the engine shows it, a
// command-line program prints it. Each reader takes the whole reply, CRC included, and only
// reads it: checking the CRC and the length is the caller's part. A reply shorter than the
// bytes a reader needs is refused with std::invalid_argument.

// The concentration, in the detector's packed decimal (BcdToFloat reads it, and refuses digits
// above 9).
struct ConcentrationReading {
    BcdValue concentration;
};

// The firmware checksum's four bytes, as the detector sends them.
struct ChecksumReading {
    std::array<std::uint8_t, 4> bytes{};
};

// Both alarm thresholds, packed; each is read on its own, so that a first threshold that reads
// can be shown before a second one that does not.
struct ThresholdsReading {
    BcdValue threshold1;
    BcdValue threshold2;
};

// The alarm status by priority: a sensor break outranks threshold 2, which outranks threshold 1.
enum class StatusKind { SensorBreak, Threshold2Exceeded, Threshold1Exceeded, Normal };

// Only the low byte of the status register counts: bit 2 break, bit 1 threshold 2, bit 0
// threshold 1.
StatusKind StatusKindOf(std::uint8_t statusByte) noexcept;

struct StatusReading {
    std::uint8_t statusByte = 0;
    StatusKind kind = StatusKind::Normal;
};

// A write's echo: the setting was taken.
struct Acknowledgement {};

using DecodedReply = std::variant<ConcentrationReading, ChecksumReading, ThresholdsReading,
                                  StatusReading, Acknowledgement>;

using ReplyDecoder = DecodedReply (*)(std::span<const std::uint8_t> reply);

DecodedReply DecodeConcentration(std::span<const std::uint8_t> reply); // 9 bytes
DecodedReply DecodeChecksum(std::span<const std::uint8_t> reply);      // 9 bytes
DecodedReply DecodeThresholds(std::span<const std::uint8_t> reply);    // 13 bytes
DecodedReply DecodeStatus(std::span<const std::uint8_t> reply);        // 7 bytes
DecodedReply DecodeAcknowledgement(std::span<const std::uint8_t> reply);

} // namespace olvenor
