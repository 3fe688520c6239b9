#pragma once

#include "protocol/line_framer.h"
#include "protocol/timed_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace olvenor {

// A frame of a line that another master drives, as a port that only listens hears it.
struct HeardFrame {
    // direction: Sent for a request (the master's), Received for anything else.
    LineFrame frame;
    // Cut as the reply to the request before it: it begins with the address asked and the
    // function asked, or that function's exception; whole, with a wrong CRC, or torn.
    bool reply = false;
};

// Cuts what a receive-only port hears of a line into frames. Both directions come in one
// stream, and a USB adapter hands the bytes over in pieces of its own, a request and its reply
// often in one:
//  - a frame ends where the CRC closes it at a length its first bytes give: a request at its
//    function's length, the reply to the request before it at the length that request asks for
//    (or an exception's five bytes), a reply heard without its request by its own byte count;
//  - bytes that make no such frame end at a silence of 3.5 characters or where the next frame
//    that closes begins; a frame still short of its length waits for its next piece a while
//    longer than the silence (a USB adapter's latency timer), then it is torn;
//  - a run with no frame and no silence is cut every kLongestRun bytes, so that what is kept
//    stays bounded whatever the line carries.
// Time enters only as the calls' now; nothing here reads a clock. Frames come out in the order
// of their first bytes, appended to out.
class ListeningFramer {
public:
    // No frame is longer, no piece of what is no frame either.
    static constexpr std::size_t kLongestRun = LineFramer::kLongestFrame;

    explicit ListeningFramer(std::int64_t silenceMicroseconds,
                             std::int64_t pieceMicroseconds = LineFramer::kReplyPieceMicroseconds);

    void Heard(std::span<const std::uint8_t> bytes, std::int64_t now, std::vector<HeardFrame>& out);
    // Time passed with no bytes: what has been silent long enough ends.
    void Idle(std::int64_t now, std::vector<HeardFrame>& out);
    // Ends whatever waits, as a long silence would (listening stops).
    void Finish(std::vector<HeardFrame>& out);
    // When Idle can next end something; nothing while no bytes wait.
    std::optional<std::int64_t> NextCut() const;
    // The time of the first byte still waiting to be cut; nothing while none waits.
    std::optional<std::int64_t> WaitingSince() const;

    // The reply to the last request (not one to address 0) is awaited until it comes, the next
    // request does, or its time is over: StopAwaiting, after which the bytes waiting are read
    // without it.
    struct AwaitedReply {
        std::uint8_t address;
        std::uint8_t function;
        std::size_t length; // CRC included
    };
    const std::optional<AwaitedReply>& Awaited() const { return awaited_; }
    void StopAwaiting(std::vector<HeardFrame>& out);

private:
    enum class Mode : std::uint8_t {
        Live,   // more bytes may come
        Full,   // kLongestRun bytes wait and none begins a frame
        Ending, // nothing more comes to what waits
    };

    void Process(Mode mode, std::vector<HeardFrame>& out);
    void Emit(std::size_t length, LineDirection direction, FrameShape shape, bool reply,
              std::vector<HeardFrame>& out);
    void EmitBroken(std::size_t length, std::vector<HeardFrame>& out);

    std::int64_t silence_;
    std::int64_t piece_;
    TimedBytes waiting_;
    bool frameUnderway_ = false; // what waits begins a frame still short of its length
    std::optional<AwaitedReply> awaited_;
    std::optional<std::int64_t> lastFrameEnd_;
};

} // namespace olvenor
