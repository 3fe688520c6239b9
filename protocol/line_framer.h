#pragma once

#include "protocol/timed_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvenor {

enum class LineDirection : std::uint8_t { Sent, Received };

// What a run of bytes is: a frame whose CRC closes it, a frame of the length expected whose CRC
// does not, or bytes that make no frame (noise, a torn reply, another master's bytes).
enum class FrameShape : std::uint8_t { Whole, BadCrc, NoFrame };

// A frame cut from the bytes that crossed the port; times are the caller's monotonic
// microseconds of its first and last byte.
struct LineFrame {
    LineDirection direction = LineDirection::Sent;
    FrameShape shape = FrameShape::NoFrame;
    std::vector<std::uint8_t> bytes;
    std::int64_t firstMicroseconds = 0;
    std::int64_t lastMicroseconds = 0;
    // From the last byte of the frame before it, either direction; -1 for the first frame.
    std::int64_t gapMicroseconds = -1;
};

// Cuts the bytes the tool writes to and reads from the line into frames, as an RTU line does:
//  - a request ends at its own length (known from its function), a reply at the length its
//    request asks for, or at an exception's five bytes, once the CRC closes it;
//  - whatever else ends at a silence of 3.5 character times, and what was received ends when
//    the next request starts; a reply whose CRC does not close it is then cut at its length
//    when it has more bytes after it but begins with the address and function asked for;
//  - a reply still short of its length waits for its pieces a little longer than that silence,
//    as USB adapters hand a reply over in pieces up to their latency timer (16 ms) apart;
//  - a run that no silence ends (a line that babbles, a flood from a serial server) is cut at
//    the longest RTU frame, so that no frame holds more than kLongestFrame bytes and the run
//    waiting costs no more whatever the line sends.
// Time enters only as the calls' `now`; nothing here reads a clock. Frames come out in the
// order of their first bytes, appended to `out`.
class LineFramer {
public:
    // How long a reply's pieces may lie apart on a serial line.
    static constexpr std::int64_t kReplyPieceMicroseconds = 50000;
    // An address, 253 bytes of a function and its data, and the CRC.
    static constexpr std::size_t kLongestFrame = 256;

    explicit LineFramer(std::int64_t silenceMicroseconds);

    // 3.5 character times at the line speed (bits per character: start, data, parity, stop),
    // and the fixed 1750 us above 19200 bit/s that Modbus RTU prescribes.
    static std::int64_t SilenceAt(std::int32_t bitsPerSecond, double bitsPerCharacter);
    void SetSilence(std::int64_t silenceMicroseconds);
    // How long a reply's pieces may lie apart (kReplyPieceMicroseconds until set): over a network
    // (a serial server) they come as the network hands them on, its timing the line's no more.
    void SetReplyPieceAllowance(std::int64_t microseconds);

    void Sent(std::span<const std::uint8_t> bytes, std::int64_t now, std::vector<LineFrame>& out);
    void Received(std::span<const std::uint8_t> bytes, std::int64_t now,
                  std::vector<LineFrame>& out);
    // Time passed with no bytes: a run that has been silent long enough ends.
    void Idle(std::int64_t now, std::vector<LineFrame>& out);
    // When Idle can next end a run; nothing while no bytes wait.
    std::optional<std::int64_t> NextCut() const;

private:
    // Appends what fits in the run below kLongestFrame and returns the rest.
    static std::span<const std::uint8_t>
    Append(TimedBytes& run, std::span<const std::uint8_t> bytes, std::int64_t now);
    std::int64_t ReceivedSilence() const;
    void Emit(LineDirection direction, FrameShape shape, TimedBytes& run, std::size_t length,
              std::vector<LineFrame>& out);
    void CutRequests(std::vector<LineFrame>& out);
    void CutReply(std::vector<LineFrame>& out);
    void EndSent(std::vector<LineFrame>& out);
    void EndReceived(std::vector<LineFrame>& out);

    std::int64_t silence_;
    std::int64_t replyPiece_ = kReplyPieceMicroseconds;
    TimedBytes sent_;
    TimedBytes received_;
    std::size_t expectedReply_ = 0; // 0: no reply is awaited
    std::uint8_t expectedAddress_ = 0;
    std::uint8_t expectedFunction_ = 0;
    std::optional<std::int64_t> lastFrameEnd_;
};

} // namespace olvenor
