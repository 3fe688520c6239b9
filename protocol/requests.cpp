/*
 * Holds a fixed table of the requests and builds their frames up to, but not including, the CRC.
 * FindRequest turns a kind code into its table entry, and BuildFrame lays that entry out with an
 * address and, for a write, a value. The table is constant and no other state is kept.
 */
#include "protocol/requests.h"

#include <algorithm>
#include <stdexcept>

namespace olvenor {

namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x10;
constexpr std::uint16_t kSettingRegister = 32;
constexpr std::uint16_t kSettingRegisterCount = 3;
// Both frame lengths leave out the two CRC bytes, while the reply lengths include them.
constexpr std::uint8_t kReadLen = 6;
constexpr std::uint8_t kWriteLen = 13;
constexpr std::uint8_t kWriteReplyLen = 8;

// Five bytes surround the registers: address, function, byte count and CRC. Two registers give 9;
// beyond 125 the result would no longer fit the byte.
constexpr std::uint8_t ReadReplyLen(std::uint16_t registers)
{
    return static_cast<std::uint8_t>(5 + 2 * registers);
}

constexpr RequestSpec Read(RequestKindCode kind, std::uint16_t first, std::uint16_t count)
{
    return {kind, kRead, first, count, 0, false, kReadLen, ReadReplyLen(count)};
}

constexpr RequestSpec Write(RequestKindCode kind, std::uint8_t subCode, bool broadcast = false)
{
    return {kind,     kWrite,    kSettingRegister, kSettingRegisterCount,
            subCode,  broadcast, kWriteLen,        kWriteReplyLen};
}

// The order does not follow the kind codes, which also have a gap, so entries are found by kind
// and never by index.
constexpr std::array<RequestSpec, 9> kCatalogue{{
    Write(rkAddress, 5, true),
    Read(rkChecksum, 0x35, 2),
    Read(rkThresholds, 0x02, 4),
    Read(rkStatus, 0x23, 1),
    Write(rkThreshold1, 3),
    Write(rkThreshold2, 4),
    Write(rkZero, 1),
    Write(rkSpan, 2),
    Read(rkData, 0x00, 2),
}};

// BuildFrame writes without checking sizes and relies on this.
static_assert(kWriteLen <= kLinkBufferSize);

} // namespace

// Hands out a copy, so a caller may change it without touching the table.
std::optional<RequestSpec> FindRequest(std::uint8_t kind)
{
    const auto* found = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                                     [kind](const RequestSpec& r) { return r.kind == kind; });
    if (found == kCatalogue.end())
        return std::nullopt;
    return *found;
}

std::uint8_t BuildFrame(const RequestSpec& request, std::int32_t address, const BcdValue* value,
                        std::span<std::uint8_t, kLinkBufferSize> buf)
{
    const bool write = request.function == kWrite;
    // Checked before the first write, so buf is unchanged when this throws.
    if (write && value == nullptr)
        throw std::invalid_argument("BuildFrame: a write request needs its value");

    // The field is not clamped while the operator types, so only the low byte goes out.
    buf[0] = request.broadcast ? 0 : static_cast<std::uint8_t>(address & 0xFF);
    buf[1] = request.function;
    buf[2] = static_cast<std::uint8_t>(request.firstRegister >> 8);
    buf[3] = static_cast<std::uint8_t>(request.firstRegister & 0xFF);
    buf[4] = static_cast<std::uint8_t>(request.registerCount >> 8);
    buf[5] = static_cast<std::uint8_t>(request.registerCount & 0xFF);
    // For a read, the bytes from index 6 on keep whatever buf held before.
    if (!write)
        return kReadLen;

    // Counts the data bytes that follow: 2 * 3 = 6, from index 7 to 12, which ends the frame at
    // kWriteLen.
    buf[6] = static_cast<std::uint8_t>(2 * request.registerCount);
    buf[7] = 0;
    buf[8] = request.subCode;
    std::copy(value->bytes.begin(), value->bytes.end(), buf.begin() + 9);
    return kWriteLen;
}

} // namespace olvenor
