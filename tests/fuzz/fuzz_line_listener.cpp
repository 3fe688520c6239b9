// The listener under arbitrary bytes heard in arbitrary pieces and pauses. The input is read as
// a small program: an operation byte (heard as they are, heard closed by their CRC so that frames
// are common, or a pause), a pause length, then up to 31 bytes. The framer must cut every byte
// into exactly one frame, in order, none longer than the longest frame, and leave nothing due
// undone; the listener must tell every byte once, exchanges in the order of their requests,
// hold a bounded number of frames, and never ask to be woken in the past.

#include "engine/line_listener.h"
#include "protocol/crc.h"
#include "protocol/listening_framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace olvenor;

namespace {

std::size_t BytesTold(const std::vector<HeardRecord>& records, std::int64_t& lastExchange)
{
    std::size_t told = 0;
    for (const HeardRecord& record : records) {
        if (record.kind == HeardRecord::Kind::DetectorSilent ||
            record.kind == HeardRecord::Kind::DetectorAnswers) {
            if (!record.request.bytes.empty() || record.reply)
                std::abort();
            continue;
        }
        if (record.request.bytes.empty() || record.requestText.empty())
            std::abort();
        told += record.request.bytes.size() + (record.reply ? record.reply->bytes.size() : 0);
        if (record.kind == HeardRecord::Kind::Exchange) {
            if (record.time < lastExchange || record.replyText.empty())
                std::abort(); // exchanges in the order of their requests, each said
            lastExchange = record.time;
        }
    }
    return told;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ListeningTiming timing;
    timing.reply = 200'000;
    ListeningFramer framer(timing.silence, timing.piece);
    LineListener listener(timing, ",");
    std::vector<HeardFrame> frames;
    std::vector<HeardRecord> records;
    std::vector<std::uint8_t> heard;
    std::int64_t now = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t operation = data[at++];
        const std::uint8_t pause = data[at++];
        now += (operation & 4) ? std::int64_t(pause) * 10'000 : std::int64_t(pause) * 200;
        const std::size_t count = std::min<std::size_t>(operation >> 3, size - at);
        std::vector<std::uint8_t> bytes(data + at, data + at + count);
        at += count;
        switch (operation & 3) {
        case 1:
            if (bytes.size() >= 2)
                AppendCrc(bytes);
            [[fallthrough]];
        case 0:
            framer.Heard(bytes, now, frames);
            listener.Heard(bytes, now, records);
            heard.insert(heard.end(), bytes.begin(), bytes.end());
            break;
        default:
            framer.Idle(now, frames);
            listener.Idle(now, records);
            break;
        }
        if (const auto next = framer.NextCut(); next && *next <= now && (operation & 3) >= 2)
            std::abort(); // a cut that was due is left undone
        if (const auto next = listener.NextDue(); next && *next <= now && (operation & 3) >= 2)
            std::abort(); // the listener would be woken in the past, again and again
    }
    framer.Finish(frames);
    listener.Finish(now + 10'000'000, records);
    if (framer.NextCut() || listener.NextDue())
        std::abort();

    std::vector<std::uint8_t> framed;
    std::int64_t previous = 0;
    for (const HeardFrame& heardFrame : frames) {
        const LineFrame& frame = heardFrame.frame;
        if (frame.bytes.empty() || frame.bytes.size() > ListeningFramer::kLongestRun ||
            frame.firstMicroseconds < previous || frame.lastMicroseconds < frame.firstMicroseconds)
            std::abort();
        previous = frame.firstMicroseconds;
        framed.insert(framed.end(), frame.bytes.begin(), frame.bytes.end());
    }
    if (framed != heard)
        std::abort();

    std::int64_t lastExchange = 0;
    if (BytesTold(records, lastExchange) != heard.size())
        std::abort();
    return 0;
}
