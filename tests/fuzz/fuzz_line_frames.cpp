// The line traffic's framing and reading under arbitrary bytes in both directions and arbitrary
// pauses. The input is read as a small program: an operation byte (sent, received or a pause),
// a pause length, then up to 31 bytes. Every byte must come out in exactly one frame, in order,
// in its own direction (nothing dropped, nothing made up), frames in the order of their times and
// no longer than the longest RTU frame, and every frame must be read into words without a fault.

#include "engine/frame_meaning.h"
#include "protocol/line_framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace olvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    LineFramer framer(LineFramer::SilenceAt(9600, 10));
    FrameDescriber describer(",");
    std::vector<LineFrame> frames;
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    std::int64_t now = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t operation = data[at++];
        now += std::int64_t(data[at++]) * 500; // up to 127 ms
        const std::size_t count = std::min<std::size_t>(operation >> 3, size - at);
        const std::vector<std::uint8_t> bytes(data + at, data + at + count);
        at += count;
        switch (operation & 3) {
        case 0:
            framer.Sent(bytes, now, frames);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
            break;
        case 1:
            framer.Received(bytes, now, frames);
            received.insert(received.end(), bytes.begin(), bytes.end());
            break;
        default:
            framer.Idle(now, frames);
            break;
        }
        if (const auto next = framer.NextCut(); next && *next <= now)
            std::abort(); // a cut that is due was left undone
    }
    framer.Idle(now + 1'000'000, frames);
    if (framer.NextCut())
        std::abort();

    std::vector<std::uint8_t> framedSent;
    std::vector<std::uint8_t> framedReceived;
    std::int64_t previous = 0;
    for (const LineFrame& frame : frames) {
        if (frame.bytes.empty() || frame.bytes.size() > LineFramer::kLongestFrame ||
            frame.firstMicroseconds < previous || frame.lastMicroseconds < frame.firstMicroseconds)
            std::abort();
        previous = frame.firstMicroseconds;
        auto& framed = frame.direction == LineDirection::Sent ? framedSent : framedReceived;
        framed.insert(framed.end(), frame.bytes.begin(), frame.bytes.end());
        if (describer.Describe(frame).text.empty())
            std::abort();
    }
    if (framedSent != sent || framedReceived != received)
        std::abort();
    return 0;
}
