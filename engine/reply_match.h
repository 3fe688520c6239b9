#pragma once

#include "protocol/request_frame.h"

#include <cstdint>
#include <span>

namespace olvenor {

// Whether an intact frame answers the request sent to wireAddress (0 for a broadcast): it starts
// with that address and the request's function, then for a read carries the byte count the
// registers asked for, and for a write echoes the registers written (an acknowledgement of other
// registers confirms nothing). The CRC is the caller's to check.
bool AnswersRequest(const RequestSpec& request, std::int32_t wireAddress,
                    std::span<const std::uint8_t> reply);

} // namespace olvenor
