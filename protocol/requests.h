#pragma once

#include "bcd_value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace olvenor {

// Kind codes of the requests; the numbers are fixed (6 to 8 are unused).
enum RequestKindCode : std::uint8_t {
    rkData = 0,
    rkChecksum = 1,
    rkThreshold1 = 2,
    rkThreshold2 = 3,
    rkThresholds = 4,
    rkStatus = 5,
    rkAddress = 9,
    rkZero = 10,
    rkSpan = 11,
};

inline constexpr std::size_t kLinkBufferSize = 84;
using LinkBuffer = std::array<std::uint8_t, kLinkBufferSize>;

struct RequestSpec {
    RequestKindCode kind;
    std::uint8_t function;       // 0x03 read, 0x10 write
    std::uint16_t firstRegister; // the writes all go to register 32
    std::uint16_t registerCount; // 3 for the writes: sub-code and value
    std::uint8_t subCode;        // writes only: which setting the value is for
    bool broadcast;              // sent to address 0 instead of the field's address
    std::uint8_t len;            // frame bytes before the CRC
    std::uint8_t replyLen;       // expected reply bytes, CRC included
};

// nullopt for a code that names no request.
std::optional<RequestSpec> FindRequest(std::uint8_t kind);

// Fills buf with the request's frame (no CRC) and returns its length. The address byte is the
// low 8 bits of address (0 for the address assignment); value is required for the writes.
std::uint8_t BuildFrame(const RequestSpec& request, std::int32_t address,
                        const BcdValue* value, std::span<std::uint8_t, kLinkBufferSize> buf);

} // namespace olvenor
