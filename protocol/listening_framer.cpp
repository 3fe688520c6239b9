#include "protocol/listening_framer.h"

#include "protocol/frame_lengths.h"
#include "protocol/request_frame.h"

#include <algorithm>
#include <array>

namespace olvenor {

namespace {

// Modbus: 1 to 247 are the slaves' addresses, 0 is every slave's (writes only).
constexpr std::uint8_t kHighestAddress = 247;
constexpr std::uint8_t kHighestExceptionCode = 0x0B;

enum class Role : std::uint8_t { Request, Reply, Other };

struct Shape {
    std::size_t length = 0;
    Role role = Role::Other;
};

// The frames that bytes may begin, by their first bytes: only those whose header makes sense,
// so that a CRC closing by chance at some length (one in 65536) is seldom even asked.
struct Shapes {
    std::array<Shape, 3> list{};
    std::size_t count = 0;
    bool needMore = false;    // the first bytes do not say all yet
    bool replyHeader = false; // they begin the awaited reply

    void Add(std::size_t length, Role role)
    {
        if (length <= ListeningFramer::kLongestRun && count < list.size())
            list[count++] = {length, role};
    }
    bool HasLength(std::size_t length) const
    {
        return std::any_of(list.begin(), list.begin() + std::ptrdiff_t(count),
                           [length](const Shape& shape) { return shape.length == length; });
    }
    const Shape* OfLength(std::size_t length) const
    {
        for (std::size_t i = 0; i < count; ++i)
            if (list[i].length == length)
                return &list[i];
        return nullptr;
    }
};

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

bool ReadFunction(std::uint8_t function)
{
    return function >= 0x01 && function <= 0x04;
}

// A request of a function with a length of its own, whose counts agree with each other.
void AddRequest(std::span<const std::uint8_t> b, Shapes& shapes)
{
    const std::uint8_t function = b[1];
    if (b[0] == 0 && ReadFunction(function))
        return; // nothing is read from every slave at once
    const bool counted = b.size() >= 6;
    const unsigned count = counted ? Word(b, 4) : 0;
    switch (function) {
    case 0x01:
    case 0x02:
        if (!counted || (count >= 1 && count <= 2000))
            shapes.Add(8, Role::Request);
        return;
    case 0x03:
    case 0x04:
        if (!counted || (count >= 1 && count <= 125))
            shapes.Add(8, Role::Request);
        return;
    case 0x05:
        if (!counted || count == 0xFF00 || count == 0x0000)
            shapes.Add(8, Role::Request);
        return;
    case 0x06:
        shapes.Add(8, Role::Request);
        return;
    case 0x0F:
    case 0x10:
        if (b.size() < 7) {
            shapes.needMore = true;
            return;
        }
        if (function == 0x0F ? count >= 1 && count <= 1968 && b[6] == (count + 7) / 8
                             : count >= 1 && count <= 123 && b[6] == 2 * count)
            shapes.Add(*RequestLength(b), Role::Request);
        return;
    default:
        return;
    }
}

// A slave's reply, read by its own shape: an exception, a read's data by its byte count, a
// multiple write's echo (a single write's echo is its request's very bytes).
void AddUnaskedReply(std::span<const std::uint8_t> b, Shapes& shapes)
{
    const std::uint8_t function = b[1];
    if (function & kExceptionFlag) {
        if ((function & ~kExceptionFlag) == 0)
            return;
        if (b.size() < 3)
            shapes.needMore = true;
        else if (b[2] >= 1 && b[2] <= kHighestExceptionCode)
            shapes.Add(kExceptionReplyLength, Role::Other);
        return;
    }
    if (ReadFunction(function)) {
        if (b.size() < 3) {
            shapes.needMore = true;
            return;
        }
        const bool registers = function == 0x03 || function == 0x04;
        if (b[2] >= (registers ? 2 : 1) && (!registers || b[2] % 2 == 0))
            shapes.Add(5 + std::size_t(b[2]), Role::Other);
        return;
    }
    if (function == 0x0F || function == 0x10) {
        const unsigned count = b.size() >= 6 ? Word(b, 4) : 1;
        if (count >= 1 && count <= (function == 0x0F ? 1968u : 123u))
            shapes.Add(8, Role::Other);
    }
}

enum class Fit : std::uint8_t { Closes, Maybe, No };

struct Evaluation {
    Fit fit = Fit::No;
    Shape shape; // what closes
    Shapes shapes;
};

Evaluation Try(std::span<const std::uint8_t> b, const Shapes& shapes, bool ending)
{
    Evaluation evaluation;
    evaluation.shapes = shapes;
    std::array<Shape, 3> sorted = shapes.list;
    // Shortest first; of equal lengths the reply, then the request (the order they were added).
    std::stable_sort(sorted.begin(), sorted.begin() + std::ptrdiff_t(shapes.count),
                     [](const Shape& a, const Shape& b) { return a.length < b.length; });
    bool longer = false;
    for (std::size_t i = 0; i < shapes.count; ++i) {
        const Shape& shape = sorted[i];
        if (shape.length > b.size()) {
            longer = true;
            continue;
        }
        if (CrcCloses(b.first(shape.length))) {
            evaluation.fit = Fit::Closes;
            evaluation.shape = shape;
            return evaluation;
        }
    }
    evaluation.fit = !ending && (longer || shapes.needMore) ? Fit::Maybe : Fit::No;
    return evaluation;
}

using AwaitedReply = ListeningFramer::AwaitedReply;

// What bytes may begin: with a reply awaited and its header, the reply; failing that (a
// master that asked again before the listener's time was out), whatever else they may be.
Evaluation Evaluate(std::span<const std::uint8_t> b, const std::optional<AwaitedReply>& awaited,
                    bool ending)
{
    Shapes shapes;
    if (b.empty() || b[0] > kHighestAddress)
        return Try(b, shapes, ending); // no address begins a frame
    if (b.size() < 2) {
        shapes.needMore = true;
        return Try(b, shapes, ending);
    }
    if (awaited && b[0] == awaited->address &&
        (b[1] == awaited->function || b[1] == (awaited->function | kExceptionFlag))) {
        Shapes reply;
        reply.replyHeader = true;
        if (b[1] & kExceptionFlag) {
            reply.Add(kExceptionReplyLength, Role::Reply);
        } else {
            reply.Add(awaited->length, Role::Reply);
            // A read answered with another count is still this request's, a wrong one.
            if (ReadFunction(b[1])) {
                if (b.size() < 3)
                    reply.needMore = true;
                else if (b[2] > 0 && 5 + std::size_t(b[2]) != awaited->length)
                    reply.Add(5 + std::size_t(b[2]), Role::Reply);
            }
        }
        const Evaluation asReply = Try(b, reply, ending);
        if (asReply.fit != Fit::No)
            return asReply;
        Evaluation otherwise = Evaluate(b, std::nullopt, ending);
        if (otherwise.fit == Fit::No)
            otherwise.shapes = reply; // a torn or garbled reply
        return otherwise;
    }
    if (b[0] <= kHighestAddress)
        AddRequest(b, shapes);
    if (b[0] >= 1 && b[0] <= kHighestAddress)
        AddUnaskedReply(b, shapes);
    return Try(b, shapes, ending);
}

} // namespace

ListeningFramer::ListeningFramer(std::int64_t silenceMicroseconds, std::int64_t pieceMicroseconds)
    : silence_(silenceMicroseconds), piece_(std::max(silenceMicroseconds, pieceMicroseconds))
{
}

void ListeningFramer::Emit(std::size_t length, LineDirection direction, FrameShape shape,
                           bool reply, std::vector<HeardFrame>& out)
{
    TimedBytes::Taken taken = waiting_.Take(length);
    HeardFrame heard;
    heard.reply = reply;
    LineFrame& frame = heard.frame;
    frame.direction = direction;
    frame.shape = shape;
    frame.bytes = std::move(taken.bytes);
    frame.firstMicroseconds = taken.first;
    frame.lastMicroseconds = taken.last;
    frame.gapMicroseconds =
        lastFrameEnd_ ? std::max<std::int64_t>(0, frame.firstMicroseconds - *lastFrameEnd_) : -1;
    lastFrameEnd_ = frame.lastMicroseconds;
    out.push_back(std::move(heard));
}

// Bytes before the next frame, or before the end: a frame of a length its header gives whose
// CRC does not close it, a torn reply, or no frame (cut into pieces of kLongestRun at most).
void ListeningFramer::EmitBroken(std::size_t length, std::vector<HeardFrame>& out)
{
    const Shapes shapes = Evaluate(waiting_.Bytes(), awaited_, true).shapes;
    const Shape* shape = shapes.OfLength(length);
    if (shapes.replyHeader) {
        awaited_.reset(); // the reply's chance is over
        Emit(length, LineDirection::Received, shape ? FrameShape::BadCrc : FrameShape::NoFrame,
             true, out);
        return;
    }
    if (shape) {
        if (shape->role == Role::Request)
            awaited_.reset(); // a new request, garbled: the last one's reply does not come now
        Emit(length, shape->role == Role::Request ? LineDirection::Sent : LineDirection::Received,
             FrameShape::BadCrc, false, out);
        return;
    }
    while (length > 0) {
        const std::size_t piece = std::min(length, kLongestRun);
        Emit(piece, LineDirection::Received, FrameShape::NoFrame, false, out);
        length -= piece;
    }
}

void ListeningFramer::Process(Mode mode, std::vector<HeardFrame>& out)
{
    frameUnderway_ = false;
    const bool ending = mode == Mode::Ending;
    while (!waiting_.Empty()) {
        const std::span<const std::uint8_t> b = waiting_.Bytes();
        const Evaluation first = Evaluate(b, awaited_, ending);
        if (first.fit == Fit::Closes) {
            const Role role = first.shape.role;
            const std::size_t length = first.shape.length;
            if (role == Role::Request) {
                // A request to every slave gets no reply.
                if (b[0] == 0)
                    awaited_.reset();
                else
                    awaited_ = AwaitedReply{b[0], b[1], ReplyLengthFor(b.first(length))};
            } else if (role == Role::Reply) {
                awaited_.reset();
            }
            Emit(length, role == Role::Request ? LineDirection::Sent : LineDirection::Received,
                 FrameShape::Whole, role == Role::Reply, out);
            continue;
        }
        if (first.fit == Fit::Maybe && mode == Mode::Live) {
            frameUnderway_ = true;
            return;
        }
        // A whole frame of a function without a length of its own, ended by the silence.
        if (ending && first.shapes.count == 0 && !first.shapes.replyHeader && CrcCloses(b)) {
            Emit(b.size(), LineDirection::Received, FrameShape::Whole, false, out);
            continue;
        }
        std::optional<std::size_t> next;
        for (std::size_t at = 1; at + 4 <= b.size() && !next; ++at)
            if (Evaluate(b.subspan(at), awaited_, true).fit == Fit::Closes)
                next = at;
        if (!next && mode == Mode::Live)
            return; // the next frame may yet come whole
        EmitBroken(next.value_or(b.size()), out);
    }
}

void ListeningFramer::Heard(std::span<const std::uint8_t> bytes, std::int64_t now,
                            std::vector<HeardFrame>& out)
{
    while (!bytes.empty()) {
        // Taken a bounded slice at a time: what waits never grows past two runs.
        const std::span<const std::uint8_t> slice =
            bytes.first(std::min(bytes.size(), kLongestRun));
        bytes = bytes.subspan(slice.size());
        if (!waiting_.Empty()) {
            const std::int64_t quiet = now - waiting_.Last();
            // A silence ends what came before it, unless a frame waits for its next piece.
            if (quiet >= (frameUnderway_ ? piece_ : silence_))
                Process(Mode::Ending, out);
        }
        waiting_.Append(slice, now);
        Process(Mode::Live, out);
        if (waiting_.Size() >= kLongestRun && !frameUnderway_)
            Process(Mode::Full, out);
    }
}

void ListeningFramer::Idle(std::int64_t now, std::vector<HeardFrame>& out)
{
    if (const std::optional<std::int64_t> cut = NextCut(); cut && now >= *cut)
        Process(Mode::Ending, out);
}

void ListeningFramer::Finish(std::vector<HeardFrame>& out)
{
    Process(Mode::Ending, out);
}

std::optional<std::int64_t> ListeningFramer::NextCut() const
{
    if (waiting_.Empty())
        return std::nullopt;
    return waiting_.Last() + (frameUnderway_ ? piece_ : silence_);
}

std::optional<std::int64_t> ListeningFramer::WaitingSince() const
{
    if (waiting_.Empty())
        return std::nullopt;
    return waiting_.First();
}

void ListeningFramer::StopAwaiting(std::vector<HeardFrame>& out)
{
    if (!awaited_)
        return;
    awaited_.reset();
    if (!waiting_.Empty())
        Process(Mode::Live, out);
}

} // namespace olvenor
