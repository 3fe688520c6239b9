#pragma once

// A detector that answers each request in one of many ways, right or wrong, chosen by a seeded
// generator, and that knows from what it did which log lines, displays or error the tool owes
// for that exchange.

#include "engine/commands.h"

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace olvenorsoak {

enum class Behaviour {
    Good,            // the whole reply at once, in time
    Split,           // the reply in two to four events, in time
    Long,            // the reply and stray bytes behind it
    BadCrc,          // one bit of the reply flipped
    Garbage,         // random bytes, too few or with a wrong CRC
    Drop,            // the beginning of the reply only
    Silence,         // nothing at all
    LateAfterReport, // the rest of the reply comes after the time-out was reported
    LateSameTick,    // the reply completes as the time-out fires, before the tick
    Nibbles,         // a value reply whose digits hold nibbles above 9
    Refuse,          // an exception frame for the request, in one piece or two
};
inline constexpr int kBehaviourCount = 11;
const char* BehaviourName(Behaviour b);

// A request as the detector reads it off the line.
struct Request {
    olvenor::Command kind;
    std::uint8_t address;
    std::vector<std::uint8_t> value; // the four value bytes of a write
};

// Reads a frame; nullopt (with why) when it is not a request this detector knows.
std::optional<Request> ReadRequest(std::span<const std::uint8_t> frame, std::string& why);

struct Delivery {
    std::uint64_t at; // the millisecond (tick) before which the bytes arrive
    std::vector<std::uint8_t> bytes;
};

// What the tool owes for one exchange.
struct Owed {
    std::vector<std::string> log;
    std::vector<std::string> displays; // as the soak's panel records them
    std::string error;                 // the error a tick must raise, if any
    bool pause = false;                // a good data reply holds the exchange
    bool statusNext = false;           // and queues the status request
};

struct Answer {
    Behaviour behaviour;
    std::vector<Delivery> deliveries;
    Owed owed;
};

class MisbehavingDetector {
public:
    explicit MisbehavingDetector(std::uint64_t seed) : random_(seed) {}

    // The answer to a request written on the tick at `sent`; its time-out runs out at
    // sent + timeout, before that tick. Updates the fault count the way the tool must.
    Answer Respond(const Request& request, std::uint64_t sent, std::uint64_t timeout);

    std::mt19937_64& Random() { return random_; }

private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    std::uint8_t RandomByte() { return static_cast<std::uint8_t>(random_()); }
    Behaviour Choose(olvenor::Command kind);
    std::vector<std::uint8_t> Reply(const Request& request, bool wildNibbles);
    std::vector<std::uint8_t> PackedDecimal(bool wildNibbles);

    // What each outcome owes; the fault count moves as it goes.
    void OweReply(olvenor::Command kind, std::span<const std::uint8_t> reply, Owed& owed);
    void OweBadReply(olvenor::Command kind, Owed& owed);
    void OweTimeout(olvenor::Command kind, Owed& owed);
    void OweRefusal(olvenor::Command kind, std::uint8_t code, Owed& owed);

    std::mt19937_64 random_;
    int faults_ = 0; // data and status time-outs in a row, as the tool counts them
};

} // namespace olvenorsoak
