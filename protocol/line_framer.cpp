#include "protocol/line_framer.h"

#include "protocol/crc.h"
#include "protocol/request_frame.h"

#include <algorithm>
#include <cmath>

namespace olvenor {

namespace {

// An address, a function and the CRC at least.
bool CrcCloses(std::span<const std::uint8_t> frame)
{
    return frame.size() >= 4 && CrcIntact(frame);
}

// The length of the request that bytes begin with, by its function; nothing while that cannot be
// known yet or for a function this line does not frame.
std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    switch (bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        return 8;
    case 0x0F:
    case 0x10:
        if (bytes.size() < 7)
            return std::nullopt;
        return 9 + std::size_t(bytes[6]);
    default:
        return std::nullopt;
    }
}

// The length of the reply a whole request asks for; 0 for one this line does not frame.
std::size_t ReplyLength(std::span<const std::uint8_t> request)
{
    const std::size_t count = std::size_t(request[4]) << 8 | request[5];
    switch (request[1]) {
    case 0x01:
    case 0x02:
        return 5 + (count + 7) / 8;
    case 0x03:
    case 0x04:
        return 5 + 2 * count;
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

} // namespace

LineFramer::LineFramer(std::int64_t silenceMicroseconds) : silence_(silenceMicroseconds) {}

std::int64_t LineFramer::SilenceAt(std::int32_t bitsPerSecond, double bitsPerCharacter)
{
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

std::span<const std::uint8_t> LineFramer::Append(Run& run, std::span<const std::uint8_t> bytes,
                                                 std::int64_t now)
{
    const std::size_t fits = std::min(bytes.size(), kLongestFrame - run.bytes.size());
    if (fits == 0)
        return bytes;
    if (run.bytes.empty())
        run.first = now;
    run.last = now;
    run.pieces.push_back({run.bytes.size(), now});
    run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(fits));
    return bytes.subspan(fits);
}

std::int64_t LineFramer::ReceivedSilence() const
{
    const std::vector<std::uint8_t>& bytes = received_.bytes;
    const bool exception = bytes.size() >= 2 && bytes[1] == (expectedFunction_ | kExceptionFlag);
    const bool replyUnderway =
        expectedReply_ > 0 && bytes.size() < (exception ? kExceptionReplyLength : expectedReply_);
    return replyUnderway ? std::max(silence_, replyPiece_) : silence_;
}

void LineFramer::Emit(LineDirection direction, FrameShape shape, Run& run, std::size_t length,
                      std::vector<LineFrame>& out)
{
    LineFrame frame;
    frame.direction = direction;
    frame.shape = shape;
    frame.bytes.assign(run.bytes.begin(), run.bytes.begin() + std::ptrdiff_t(length));
    frame.firstMicroseconds = run.first;
    // Bytes that came in one piece share its time: the frame ends with its last byte's piece.
    std::vector<Run::Piece> rest;
    frame.lastMicroseconds = run.first;
    for (std::size_t i = 0; i < run.pieces.size(); ++i) {
        const Run::Piece& piece = run.pieces[i];
        const std::size_t end = i + 1 < run.pieces.size() ? run.pieces[i + 1].at : run.bytes.size();
        if (piece.at < length)
            frame.lastMicroseconds = piece.time;
        if (end > length)
            rest.push_back({std::max(piece.at, length) - length, piece.time});
    }
    frame.gapMicroseconds =
        lastFrameEnd_ ? std::max<std::int64_t>(0, frame.firstMicroseconds - *lastFrameEnd_) : -1;
    lastFrameEnd_ = frame.lastMicroseconds;
    run.bytes.erase(run.bytes.begin(), run.bytes.begin() + std::ptrdiff_t(length));
    run.pieces = std::move(rest);
    run.first = run.pieces.empty() ? frame.lastMicroseconds : run.pieces.front().time;
    out.push_back(std::move(frame));
}

void LineFramer::CutRequests(std::vector<LineFrame>& out)
{
    while (true) {
        const std::optional<std::size_t> length = RequestLength(sent_.bytes);
        if (!length || sent_.bytes.size() < *length)
            return;
        const std::span<const std::uint8_t> request(sent_.bytes.data(), *length);
        const bool whole = CrcCloses(request);
        expectedReply_ = whole ? ReplyLength(request) : 0;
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
    const std::span<const std::uint8_t> bytes = received_.bytes;
    std::size_t length = 0;
    if (bytes.size() >= kExceptionReplyLength && bytes[1] == (expectedFunction_ | kExceptionFlag) &&
        CrcCloses(bytes.first(kExceptionReplyLength))) {
        length = kExceptionReplyLength;
    } else if (bytes.size() >= expectedReply_ && CrcCloses(bytes.first(expectedReply_))) {
        length = expectedReply_;
    }
    if (length == 0)
        return;
    expectedReply_ = 0; // what follows it is not the reply
    Emit(LineDirection::Received, FrameShape::Whole, received_, length, out);
}

void LineFramer::EndSent(std::vector<LineFrame>& out)
{
    if (sent_.bytes.empty())
        return;
    Emit(LineDirection::Sent, CrcCloses(sent_.bytes) ? FrameShape::Whole : FrameShape::NoFrame,
         sent_, sent_.bytes.size(), out);
}

void LineFramer::EndReceived(std::vector<LineFrame>& out)
{
    if (received_.bytes.empty())
        return;
    const std::span<const std::uint8_t> bytes = received_.bytes;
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
    const std::size_t reply =
        expectedReply_ > 0 && (bytes.size() == length || (bytes.size() > length && header)) ? length
                                                                                            : 0;
    expectedReply_ = 0; // the reply's chance is over
    if (reply > 0) {
        const bool rest = bytes.size() > reply;
        Emit(LineDirection::Received, FrameShape::BadCrc, received_, reply, out);
        if (rest)
            Emit(LineDirection::Received, FrameShape::NoFrame, received_, received_.bytes.size(),
                 out);
        return;
    }
    Emit(LineDirection::Received, FrameShape::NoFrame, received_, bytes.size(), out);
}

void LineFramer::Sent(std::span<const std::uint8_t> bytes, std::int64_t now,
                      std::vector<LineFrame>& out)
{
    EndReceived(out); // a request ends whatever was received before it
    if (!sent_.bytes.empty() && now - sent_.last >= silence_)
        EndSent(out);
    do {
        bytes = Append(sent_, bytes, now);
        CutRequests(out);
        if (sent_.bytes.size() == kLongestFrame)
            EndSent(out);
    } while (!bytes.empty());
}

void LineFramer::Received(std::span<const std::uint8_t> bytes, std::int64_t now,
                          std::vector<LineFrame>& out)
{
    EndSent(out); // a request the line framer could not measure ends when the line answers
    if (!received_.bytes.empty() && now - received_.last >= ReceivedSilence())
        EndReceived(out);
    do {
        bytes = Append(received_, bytes, now);
        CutReply(out);
        if (received_.bytes.size() == kLongestFrame)
            EndReceived(out);
    } while (!bytes.empty());
}

void LineFramer::Idle(std::int64_t now, std::vector<LineFrame>& out)
{
    if (!sent_.bytes.empty() && now - sent_.last >= silence_)
        EndSent(out);
    if (!received_.bytes.empty() && now - received_.last >= ReceivedSilence())
        EndReceived(out);
}

std::optional<std::int64_t> LineFramer::NextCut() const
{
    std::optional<std::int64_t> next;
    if (!sent_.bytes.empty())
        next = sent_.last + silence_;
    if (!received_.bytes.empty()) {
        const std::int64_t at = received_.last + ReceivedSilence();
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

} // namespace olvenor
