#include "engine/reply_match.h"

namespace olvenor {

bool AnswersRequest(const RequestSpec& request, std::int32_t wireAddress,
                    std::span<const std::uint8_t> reply)
{
    if (reply.size() < 3 || reply[0] != wireAddress || reply[1] != request.function)
        return false;
    if (!CarriesValue(request))
        return reply[2] == 2 * request.registerCount;
    return reply.size() >= 6 && reply[2] == request.firstRegister >> 8 &&
           reply[3] == (request.firstRegister & 0xFF) && reply[4] == request.registerCount >> 8 &&
           reply[5] == (request.registerCount & 0xFF);
}

} // namespace olvenor
