#include "engine/reply_match.h"

#include "protocol/crc.h"
#include "protocol/frame_lengths.h"
#include "protocol/request_frame.h"

#include <algorithm>

namespace olvenor {

namespace {

constexpr std::size_t kHead = 6;

bool FromAsked(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame)
{
    return request[0] == 0 || frame[0] == request[0];
}

// Past the sender and the function: what says which request of that function it answers.
bool AnswersThisRequest(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply)
{
    switch (request[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        // The length came from the request's count.
        return reply[2] == reply.size() - 5;
    default:
        // A write's echo: its first register and count, or a single write's register and value.
        return std::equal(reply.begin() + 2, reply.begin() + kHead, request.begin() + 2);
    }
}

} // namespace

ReplyMatch MatchReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received,
                      ReceivedBytes how) noexcept
{
    ReplyMatch match;
    if (request.size() < kHead)
        return match;
    const auto exceptionFunction = static_cast<std::uint8_t>(request[1] | kExceptionFlag);
    // Until the function byte is in, the reply is taken to be the request's own.
    const bool exception = received.size() >= 2 && received[1] == exceptionFunction;
    match.length = exception ? kExceptionReplyLength : ReplyLengthFor(request.first(kHead));
    if (received.size() < 2)
        return match;

    if (received.size() != match.length && how == ReceivedBytes::ClosedFrame) {
        if (!CrcIntact(received)) {
            match.verdict = ReplyVerdict::BadCrc;
            return match;
        }
        const bool asked = FromAsked(request, received) && (received[1] == request[1] || exception);
        match.verdict = asked ? ReplyVerdict::Incomplete : ReplyVerdict::OtherRequest;
        return match;
    }
    if (match.length == 0 || received.size() < match.length)
        return match;

    const std::span<const std::uint8_t> reply = received.first(match.length);
    if (!CrcIntact(reply)) {
        match.verdict = ReplyVerdict::BadCrc;
    } else if (!FromAsked(request, reply)) {
        match.verdict = ReplyVerdict::OtherRequest;
    } else if (exception) {
        match.verdict = ReplyVerdict::Exception;
        match.exceptionCode = reply[2];
    } else if (reply[1] != request[1] || !AnswersThisRequest(request, reply)) {
        match.verdict = ReplyVerdict::OtherRequest;
    } else {
        match.verdict = ReplyVerdict::Answer;
    }
    return match;
}

} // namespace olvenor
