#include "protocol/request_frame.h"

#include "protocol/crc.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace olvenor {

std::array<std::uint8_t, 6> RequestHead(const RequestSpec& request, std::int32_t address)
{
    // The field is not clamped while the operator types, so only the low byte goes out.
    return {request.broadcast ? std::uint8_t{0} : static_cast<std::uint8_t>(address & 0xFF),
            request.function,
            static_cast<std::uint8_t>(request.firstRegister >> 8),
            static_cast<std::uint8_t>(request.firstRegister & 0xFF),
            static_cast<std::uint8_t>(request.registerCount >> 8),
            static_cast<std::uint8_t>(request.registerCount & 0xFF)};
}

std::size_t BuildRequestFrame(const RequestSpec& request, std::int32_t address,
                              const BcdValue* value, std::span<std::uint8_t> buffer)
{
    const bool write = CarriesValue(request);
    if (write && value == nullptr)
        throw std::invalid_argument("BuildRequestFrame: a write request needs its value");
    if (write && request.registerCount != kSettingRegisterCount)
        throw std::invalid_argument("BuildRequestFrame: a write carries one setting");
    const std::size_t length = RequestFrameLength(request);
    if (buffer.size() < length)
        throw std::length_error("BuildRequestFrame: the buffer is shorter than the frame");

    // Built aside, so that a buffer is only ever written whole.
    std::array<std::uint8_t, 15> frame{};
    const std::array<std::uint8_t, 6> head = RequestHead(request, address);
    std::copy(head.begin(), head.end(), frame.begin());
    std::size_t body = head.size();
    if (write) {
        frame[6] = static_cast<std::uint8_t>(2 * request.registerCount);
        frame[7] = 0;
        frame[8] = request.subCode;
        std::copy(value->bytes.begin(), value->bytes.end(), frame.begin() + 9);
        body = 13;
    }
    AppendCrc(frame, body);
    std::copy_n(frame.begin(), length, buffer.begin());
    return length;
}

} // namespace olvenor
