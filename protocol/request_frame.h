#pragma once

#include "protocol/bcd_value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace olvenor {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
// A slave that refuses a request answers with its function with this bit set, then a code.
inline constexpr std::uint8_t kExceptionFlag = 0x80;
// Address, function | kExceptionFlag, exception code, CRC.
inline constexpr std::size_t kExceptionReplyLength = 5;

// The detector takes every setting as a write of three registers from 32 on: the sub-code that
// says which setting, then the value in two registers.
inline constexpr std::uint16_t kSettingRegister = 32;
inline constexpr std::uint16_t kSettingRegisterCount = 3;

// What a request asks of the detector; the address and the value are added when it is sent.
struct RequestSpec {
    std::uint8_t function = kReadHoldingRegisters;
    std::uint16_t firstRegister = 0;
    std::uint16_t registerCount = 0;
    std::uint8_t subCode = 0; // writes only: which setting the value is for
    bool broadcast = false;   // sent to address 0 instead of the address field's
    friend bool operator==(const RequestSpec&, const RequestSpec&) = default;
};

// A read of count holding registers from first on.
constexpr RequestSpec ReadRequest(std::uint16_t first, std::uint16_t count)
{
    return {kReadHoldingRegisters, first, count, 0, false};
}

// A write of one setting, by its sub-code.
constexpr RequestSpec SettingWrite(std::uint8_t subCode, bool broadcast = false)
{
    return {kWriteMultipleRegisters, kSettingRegister, kSettingRegisterCount, subCode, broadcast};
}

constexpr bool CarriesValue(const RequestSpec& request)
{
    return request.function == kWriteMultipleRegisters;
}

// Bytes of the request's frame, CRC included: 8 for a read, 15 for a setting write.
constexpr std::size_t RequestFrameLength(const RequestSpec& request)
{
    return CarriesValue(request) ? 15u : 8u;
}

// Bytes of the detector's reply, CRC included: address, function, byte count and the registers
// for a read; the request's header echoed for a write.
constexpr std::size_t ReplyLength(const RequestSpec& request)
{
    return CarriesValue(request) ? 8u : 5u + 2u * request.registerCount;
}

// The first six bytes of the request's frame: the address byte (0 for a broadcast, else the low 8
// bits of address), the function, the first register and the count. All a reply answers to.
std::array<std::uint8_t, 6> RequestHead(const RequestSpec& request, std::int32_t address);

// Writes the request's whole frame, closed by its CRC, to the start of buffer and returns its
// length. The address byte is the low 8 bits of address (0 for a broadcast); value is required
// for a write and ignored for a read. Throws std::invalid_argument for a write without a value
// or of other than the three setting registers, and std::length_error for a buffer too short;
// either way the buffer is left as it was.
std::size_t BuildRequestFrame(const RequestSpec& request, std::int32_t address,
                              const BcdValue* value, std::span<std::uint8_t> buffer);

} // namespace olvenor
