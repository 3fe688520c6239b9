/*
 * Gathers traffic in two runs, sent_ and received_, and cuts frames off their fronts through Emit.
 * Each request cut leaves the address, function and length its reply is judged by; Received tries
 * its run against them at once, and what does not fit stays until a silence, the next request or a
 * full run ends it. Bytes in one direction first end the other's run, so no more than one waits
 * between calls. While no bytes come, Idle brings the waiting run out, from the time NextCut
 * gives.
 */
#include "protocol/line_framer.h"

#include "protocol/frame_lengths.h"
#include "protocol/request_frame.h"

#include <algorithm>
#include <cmath>

namespace olvenor {

LineFramer::LineFramer(std::int64_t silenceMicroseconds) : silence_(silenceMicroseconds) {}

std::int64_t LineFramer::SilenceAt(std::int32_t bitsPerSecond, double bitsPerCharacter)
{
    // A speed of 0 or less takes the fixed time too, which keeps zero out of the division. At 9600
    // bit/s and 10 bits per character the silence is 3645.8 us, rounded up to 3646.
    if (bitsPerSecond > 19200 || bitsPerSecond <= 0)
        return 1750;
    return static_cast<std::int64_t>(std::ceil(3.5e6 * bitsPerCharacter / bitsPerSecond));
}

void LineFramer::SetSilence(std::int64_t silenceMicroseconds)
{
    silence_ = silenceMicroseconds;
}

void LineFramer::SetReplyPieceAllowance(std::int64_t microseconds)
{
    replyPiece_ = microseconds;
}

std::span<const std::uint8_t>
LineFramer::Append(TimedBytes& run, std::span<const std::uint8_t> bytes, std::int64_t now)
{
    // The subtraction relies on the run never exceeding kLongestFrame; Sent and Received see to
    // that by ending a run once it is full.
    const std::size_t fits = std::min(bytes.size(), kLongestFrame - run.Size());
    run.Append(bytes.first(fits), now);
    return bytes.subspan(fits);
}

std::int64_t LineFramer::ReceivedSilence() const
{
    const std::span<const std::uint8_t> bytes = received_.Bytes();
    const bool exception = bytes.size() >= 2 && bytes[1] == (expectedFunction_ | kExceptionFlag);
    const bool replyUnderway =
        expectedReply_ > 0 && bytes.size() < (exception ? kExceptionReplyLength : expectedReply_);
    // The larger of the two, so that a small allowance cannot cut a reply sooner than the plain
    // silence.
    return replyUnderway ? std::max(silence_, replyPiece_) : silence_;
}

void LineFramer::Emit(LineDirection direction, FrameShape shape, TimedBytes& run,
                      std::size_t length, std::vector<LineFrame>& out)
{
    TimedBytes::Taken taken = run.Take(length);
    LineFrame frame;
    frame.direction = direction;
    frame.shape = shape;
    frame.bytes = std::move(taken.bytes);
    frame.firstMicroseconds = taken.first;
    frame.lastMicroseconds = taken.last;
    // lastFrameEnd_ serves both directions; a first byte timed before it gives 0, as -1 is kept
    // for the first frame.
    frame.gapMicroseconds =
        lastFrameEnd_ ? std::max<std::int64_t>(0, frame.firstMicroseconds - *lastFrameEnd_) : -1;
    lastFrameEnd_ = frame.lastMicroseconds;
    out.push_back(std::move(frame));
}

void LineFramer::CutRequests(std::vector<LineFrame>& out)
{
    while (true) {
        const std::optional<std::size_t> length = RequestLength(sent_.Bytes());
        if (!length || sent_.Size() < *length)
            return;
        const std::span<const std::uint8_t> request = sent_.Bytes().first(*length);
        const bool whole = CrcCloses(request);
        // A request with a bad CRC awaits no reply. These fields are set before Emit takes the
        // bytes `request` looks at; of several requests in one write, the last one's values stand.
        expectedReply_ = whole ? ReplyLengthFor(request) : 0;
        expectedAddress_ = request[0];
        expectedFunction_ = request[1];
        Emit(LineDirection::Sent, whole ? FrameShape::Whole : FrameShape::BadCrc, sent_, *length,
             out);
    }
}

void LineFramer::CutReply(std::vector<LineFrame>& out)
{
    if (expectedReply_ == 0)
        return;
    const std::span<const std::uint8_t> bytes = received_.Bytes();
    std::size_t length = 0;
    if (bytes.size() >= kExceptionReplyLength && bytes[1] == (expectedFunction_ | kExceptionFlag) &&
        CrcCloses(bytes.first(kExceptionReplyLength))) {
        length = kExceptionReplyLength;
    } else if (bytes.size() >= expectedReply_ && CrcCloses(bytes.first(expectedReply_))) {
        length = expectedReply_;
    }
    // With no CRC closing, the bytes stay in the run for EndReceived to judge.
    if (length == 0)
        return;
    expectedReply_ = 0; // what follows it is not the reply
    Emit(LineDirection::Received, FrameShape::Whole, received_, length, out);
}

void LineFramer::EndSent(std::vector<LineFrame>& out)
{
    if (sent_.Empty())
        return;
    Emit(LineDirection::Sent, CrcCloses(sent_.Bytes()) ? FrameShape::Whole : FrameShape::NoFrame,
         sent_, sent_.Size(), out);
}

void LineFramer::EndReceived(std::vector<LineFrame>& out)
{
    if (received_.Empty())
        return;
    const std::span<const std::uint8_t> bytes = received_.Bytes();
    if (CrcCloses(bytes)) {
        expectedReply_ = 0;
        Emit(LineDirection::Received, FrameShape::Whole, received_, bytes.size(), out);
        return;
    }
    // The awaited reply with a wrong CRC: bytes of its length, or longer ones that begin with
    // the address and function asked for, read at the reply's length as the exchange reads them.
    const bool exception = bytes.size() >= 2 && bytes[1] == (expectedFunction_ | kExceptionFlag);
    const std::size_t length = exception ? kExceptionReplyLength : expectedReply_;
    const bool header = bytes.size() >= 2 && bytes[0] == expectedAddress_ &&
                        (exception || bytes[1] == expectedFunction_);
    // expectedReply_ also guards the address and function, which keep their old values once a
    // reply is over. With 7 bytes expected, a run of 9 with the right header gives a BadCrc frame
    // of 7 and a NoFrame of 2.
    const std::size_t reply =
        expectedReply_ > 0 && (bytes.size() == length || (bytes.size() > length && header)) ? length
                                                                                            : 0;
    expectedReply_ = 0; // the reply's chance is over
    if (reply > 0) {
        const bool rest = bytes.size() > reply;
        Emit(LineDirection::Received, FrameShape::BadCrc, received_, reply, out);
        if (rest)
            Emit(LineDirection::Received, FrameShape::NoFrame, received_, received_.Size(), out);
        return;
    }
    Emit(LineDirection::Received, FrameShape::NoFrame, received_, bytes.size(), out);
}

void LineFramer::Sent(std::span<const std::uint8_t> bytes, std::int64_t now,
                      std::vector<LineFrame>& out)
{
    // Has to precede CutRequests, which overwrites the values the received bytes are judged by.
    EndReceived(out); // a request ends whatever was received before it
    if (!sent_.Empty() && now - sent_.Last() >= silence_)
        EndSent(out);
    do {
        bytes = Append(sent_, bytes, now);
        CutRequests(out);
        // Without this a full run would leave Append no room, and the loop would not end.
        if (sent_.Size() == kLongestFrame)
            EndSent(out);
    } while (!bytes.empty());
}

void LineFramer::Received(std::span<const std::uint8_t> bytes, std::int64_t now,
                          std::vector<LineFrame>& out)
{
    EndSent(out); // a request the line framer could not measure ends when the line answers
    if (!received_.Empty() && now - received_.Last() >= ReceivedSilence())
        EndReceived(out);
    do {
        bytes = Append(received_, bytes, now);
        CutReply(out);
        if (received_.Size() == kLongestFrame)
            EndReceived(out);
    } while (!bytes.empty());
}

void LineFramer::Idle(std::int64_t now, std::vector<LineFrame>& out)
{
    if (!sent_.Empty() && now - sent_.Last() >= silence_)
        EndSent(out);
    if (!received_.Empty() && now - received_.Last() >= ReceivedSilence())
        EndReceived(out);
}

std::optional<std::int64_t> LineFramer::NextCut() const
{
    std::optional<std::int64_t> next;
    if (!sent_.Empty())
        next = sent_.Last() + silence_;
    if (!received_.Empty()) {
        // The same sum Idle tests with >=, so a call at exactly this time ends the run.
        const std::int64_t at = received_.Last() + ReceivedSilence();
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

} // namespace olvenor
