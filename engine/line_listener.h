#pragma once

#include "engine/commands.h"
#include "engine/replies.h"
#include "protocol/listening_framer.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvenor {

// How a listened line is timed, in microseconds of the caller's clock.
struct ListeningTiming {
    // The silence that ends a frame: 3.5 characters at the line's speed (LineFramer::SilenceAt).
    std::int64_t silence = 3646;
    // How long a frame's pieces may lie apart (a USB adapter's latency timer).
    std::int64_t piece = LineFramer::kReplyPieceMicroseconds;
    // How long after a request's last byte its reply may begin.
    std::int64_t reply = 1'000'000;
};

enum class HeardOutcome : std::uint8_t {
    Answered,   // a reply that answers the request
    Refused,    // an exception for the request's function
    WrongReply, // a frame from the address asked, for the function asked, that does not answer
                // it (another byte count, other registers echoed)
    BadCrc,     // the reply's bytes, its CRC wrong
    Torn,       // the reply broke off
    NoReply,    // no reply began in time, or the master asked again first
    Broadcast,  // to every detector (address 0): none replies
    Unfinished, // listening ended before the reply could come
};

// One thing the listener tells: an exchange of the master's, a frame that belongs to none, or a
// detector that stopped or started again answering the master.
struct HeardRecord {
    enum class Kind : std::uint8_t { Exchange, Frame, DetectorSilent, DetectorAnswers };
    Kind kind = Kind::Exchange;
    // The first byte of the request (of the frame); for a detector, of the request that showed
    // the change.
    std::int64_t time = 0;
    std::uint8_t address = 0;
    // The request is the command table's; not set for any other (shown raw).
    std::optional<Command> command;
    // Exchange: the request; Frame: the frame.
    LineFrame request;
    std::optional<LineFrame> reply;
    HeardOutcome outcome = HeardOutcome::NoReply;
    // Answered, for a request of the command table: what the reply says.
    std::optional<DecodedReply> decoded;
    std::uint8_t exceptionCode = 0; // Refused
    // From the request's last byte to the reply's first; -1 without a reply.
    std::int64_t replyDelay = -1;
    // "мастер → адрес 3: запрос данных"; a frame's meaning; "адрес 3: датчик не отвечает мастеру".
    std::string requestText;
    // "ответ: 8,4 %НКПР", "нет ответа"; empty but for an exchange.
    std::string replyText;
};

// Reads a line that another master drives, as a receive-only port hears it: frames cut by the
// listening framer are paired (a request, then the reply of the address asked, or none within
// the reply time), requests of the command table read in the detector's words, any other shown
// raw and marked so. A detector that the master asks and that does not answer is told once,
// and again once it answers. Exchanges come out in the order of their requests, each once, when
// its end is known; a frame that belongs to no exchange comes after the exchange under way when
// it was heard (at most kHeldFrames of them are held; beyond that they come at once). Time
// enters only as the calls' now; what is kept stays bounded whatever arrives.
class LineListener {
public:
    static constexpr std::size_t kHeldFrames = 32;

    // Numbers are written with decimalSeparator (UTF-8).
    LineListener(ListeningTiming timing, std::string decimalSeparator);

    void Heard(std::span<const std::uint8_t> bytes, std::int64_t now,
               std::vector<HeardRecord>& out);
    void Idle(std::int64_t now, std::vector<HeardRecord>& out);
    // Listening ends: what waits is cut, and an exchange under way ends unfinished.
    void Finish(std::int64_t now, std::vector<HeardRecord>& out);
    // When Idle can next end something; nothing while nothing waits.
    std::optional<std::int64_t> NextDue() const;

private:
    void Take(std::vector<HeardFrame>& frames, std::vector<HeardRecord>& out);
    void Expire(std::int64_t now, std::vector<HeardRecord>& out);
    std::optional<std::int64_t> Deadline() const;
    void Close(const LineFrame* reply, bool ended, std::vector<HeardRecord>& out);
    void Lone(const LineFrame& frame, std::vector<HeardRecord>& out);
    HeardRecord LoneRecord(const LineFrame& frame) const;
    std::optional<HeardRecord> Answering(const HeardRecord& exchange, bool answers);

    ListeningTiming timing_;
    std::string separator_;
    ListeningFramer framer_;
    std::optional<LineFrame> open_; // the request whose reply is awaited
    std::vector<HeardRecord> held_; // frames heard while it is
    std::bitset<256> silent_;       // detectors that did not answer the master's last request
};

} // namespace olvenor
