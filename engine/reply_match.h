#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace olvenor {

// What received bytes are, taken as the reply to one request.
enum class ReplyVerdict : std::uint8_t {
    Answer,       // the request's reply: its sender and function, a read's byte count, a
                  // write's echo (first register and count, or a single write's value), an
                  // intact CRC
    Exception,    // the request's exception frame: its sender, its function | 0x80, a code,
                  // an intact CRC, five bytes
    OtherRequest, // an intact frame that answers something else: another address or function,
                  // a read of another count, a write of other registers
    BadCrc,       // as long as the reply, but its CRC does not close it: nothing in it counts
    Incomplete,   // not a whole reply: fewer bytes than it needs so far, or (a closed frame)
                  // one from the sender and for the function asked, of another length
};

struct ReplyMatch {
    ReplyVerdict verdict = ReplyVerdict::Incomplete;
    // The bytes the reply has: five for the request's exception frame (once the function byte
    // says it is one), the request's reply length otherwise (0 for a function whose replies
    // have no fixed length). The verdict is on the first `length` bytes; any after them are not
    // the reply's.
    std::size_t length = 0;
    std::uint8_t exceptionCode = 0; // Exception only
};

// How the caller has the bytes.
enum class ReceivedBytes : std::uint8_t {
    SoFar,       // as they come: more may follow, so fewer than `length` are Incomplete
    ClosedFrame, // a frame the line's silence ended: its length is final, so one whose CRC
                 // closes it at another length is judged by its sender and function
};

// Whether bytes received answer a request, given as its frame or its first six bytes (address,
// function, first register or coil, count or value: RequestHead makes them). A request to
// address 0, the assignment's, is answered by any address. The one rule for everything that
// reads replies: the engine, olvenor-cli, the bus scan, the traffic and the listener. Knows the
// functions 01 to 06, 0F and 10; any bytes at all are judged without throwing.
ReplyMatch MatchReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received,
                      ReceivedBytes how = ReceivedBytes::SoFar) noexcept;

} // namespace olvenor
