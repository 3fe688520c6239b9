/*
 * Turns a reply's raw bytes into one alternative of DecodedReply and keeps nothing between calls.
 * The readers that take data first pass Require, then copy from fixed offsets; PackedAt has no
 * bounds check of its own and relies on that order. Packed digits are copied as they come, so a
 * nibble above 9 is dealt with only in BcdToFloat.
 */
#include "engine/replies.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace olvenor {

namespace {

// The data of a read reply starts after the address, the function and the byte count.
constexpr std::size_t kData = 3;

void Require(std::span<const std::uint8_t> reply, std::size_t bytes)
{
    if (reply.size() < bytes)
        throw std::invalid_argument("reply too short to read: " + std::to_string(reply.size()) +
                                    " bytes of " + std::to_string(bytes));
}

BcdValue PackedAt(std::span<const std::uint8_t> reply, std::size_t first)
{
    BcdValue value;
    std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(first), value.bytes.size(),
                value.bytes.begin());
    return value;
}

} // namespace

StatusKind StatusKindOf(std::uint8_t statusByte) noexcept
{
    // Tested from the highest priority down: 0x07 gives SensorBreak, 0x03 gives
    // Threshold2Exceeded, and 0x08 gives Normal because higher bits are ignored.
    if (statusByte & 0x04)
        return StatusKind::SensorBreak;
    if (statusByte & 0x02)
        return StatusKind::Threshold2Exceeded;
    if (statusByte & 0x01)
        return StatusKind::Threshold1Exceeded;
    return StatusKind::Normal;
}

DecodedReply DecodeConcentration(std::span<const std::uint8_t> reply)
{
    Require(reply, 9);
    return ConcentrationReading{PackedAt(reply, kData)};
}

DecodedReply DecodeChecksum(std::span<const std::uint8_t> reply)
{
    Require(reply, 9);
    ChecksumReading checksum;
    std::copy_n(reply.begin() + kData, checksum.bytes.size(), checksum.bytes.begin());
    return checksum;
}

DecodedReply DecodeThresholds(std::span<const std::uint8_t> reply)
{
    Require(reply, 13);
    // Threshold 1 fills bytes 3 to 6, threshold 2 bytes 7 to 10.
    return ThresholdsReading{PackedAt(reply, kData), PackedAt(reply, kData + 4)};
}

DecodedReply DecodeStatus(std::span<const std::uint8_t> reply)
{
    Require(reply, 7);
    // The register's high byte comes first and means nothing.
    const std::uint8_t statusByte = reply[kData + 1];
    return StatusReading{statusByte, StatusKindOf(statusByte)};
}

DecodedReply DecodeAcknowledgement(std::span<const std::uint8_t>)
{
    // Nothing is read, so even an empty reply is accepted.
    return Acknowledgement{};
}

} // namespace olvenor
