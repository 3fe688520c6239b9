/*
 * Turns the bytes overheard between a master and its detectors into records. The framer cuts the
 * bytes into frames, Take pairs them, and open_ holds the one request still waiting. Close ends
 * that exchange on a reply, a new request, an expired reply time or the end of listening, and
 * Answering adds a record when a detector falls silent or returns. Other frames become lone
 * records, kept in held_ while a request is open. Time comes only from the caller, who must call
 * Heard or Idle, by NextDue at the latest, for cuts and missing replies to be noticed.
 */
#include "engine/line_listener.h"

#include "engine/frame_meaning.h"
#include "engine/reply_match.h"
#include "protocol/frame_lengths.h"
#include "protocol/request_frame.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace olvenor {

namespace {

constexpr char kMaster[] = "мастер → ";

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Room for the space, two digits and the terminating zero.
        char two[4];
        std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += two;
    }
    return text;
}

std::string Where(std::uint8_t address)
{
    return "адрес " + std::to_string(address) + ": ";
}

// What a reply to a request outside the command table says, raw.
std::string RawReply(std::span<const std::uint8_t> reply)
{
    const std::string bytes = " (" + Hex(reply) + ")";
    // The Modbus read functions 1 to 4 carry their data byte count in byte 2; replies to other
    // functions are just told as accepted.
    if (reply[1] >= 0x01 && reply[1] <= 0x04)
        return "ответ: " + std::to_string(reply[2]) + " байт данных" + bytes;
    return "ответ: принято" + bytes;
}

} // namespace

LineListener::LineListener(ListeningTiming timing, std::string decimalSeparator)
    : timing_(timing), separator_(std::move(decimalSeparator)),
      framer_(timing.silence, timing.piece)
{
}

void LineListener::Heard(std::span<const std::uint8_t> bytes, std::int64_t now,
                         std::vector<HeardRecord>& out)
{
    // A reply's time that ran out before these bytes came is over first.
    Expire(now, out);
    std::vector<HeardFrame> frames;
    framer_.Heard(bytes, now, frames);
    Take(frames, out);
    // The frames just taken may have opened a request whose time is already over, or used up the
    // bytes that held the first call back.
    Expire(now, out);
}

void LineListener::Idle(std::int64_t now, std::vector<HeardRecord>& out)
{
    std::vector<HeardFrame> frames;
    framer_.Idle(now, frames);
    Take(frames, out);
    // Comes after the cut: waiting bytes that began in time make Expire do nothing, so called
    // first it would leave an overdue request open until the next call.
    Expire(now, out);
}

void LineListener::Finish(std::int64_t now, std::vector<HeardRecord>& out)
{
    // A request whose time has already run out is closed as unanswered here; only one still within
    // its time is left to be told as unfinished below.
    Expire(now, out);
    std::vector<HeardFrame> frames;
    framer_.Finish(frames);
    Take(frames, out);
    if (open_)
        Close(nullptr, true, out);
    out.insert(out.end(), std::make_move_iterator(held_.begin()),
               std::make_move_iterator(held_.end()));
    held_.clear();
}

std::optional<std::int64_t> LineListener::Deadline() const
{
    if (!open_)
        return std::nullopt;
    // Counted from the request's last byte, so a long request does not shorten the wait: an end at
    // 5000 and a reply time of 200000 give 205000.
    return open_->lastMicroseconds + timing_.reply;
}

std::optional<std::int64_t> LineListener::NextDue() const
{
    const std::optional<std::int64_t> cut = framer_.NextCut();
    // Dropped below while Expire would refuse to act on it; otherwise a caller would keep being
    // given a moment already past.
    std::optional<std::int64_t> deadline = Deadline();
    // Bytes that began within the reply's time may be the reply: they are cut first.
    if (const std::optional<std::int64_t> since = framer_.WaitingSince();
        deadline && since && *since <= *deadline)
        deadline.reset();
    if (cut && deadline)
        return std::min(*cut, *deadline);
    // Nothing at all when neither is set: only new bytes can then bring a record.
    return cut ? cut : deadline;
}

void LineListener::Expire(std::int64_t now, std::vector<HeardRecord>& out)
{
    const std::optional<std::int64_t> deadline = Deadline();
    // The deadline itself already counts as expired.
    if (!deadline || now < *deadline)
        return;
    // The same test as in NextDue, and the two must agree. With a deadline of 205000, bytes that
    // began at 205000 still hold the request open; bytes from 205001 do not.
    if (const std::optional<std::int64_t> since = framer_.WaitingSince();
        since && *since <= *deadline)
        return;
    std::vector<HeardFrame> frames;
    framer_.StopAwaiting(frames);
    // Closed before the framer's frames are taken, so that none of them is paired with the request
    // given up, and they are told after it.
    Close(nullptr, false, out);
    Take(frames, out);
}

// Whole requests are moved out of frames, so the vector is spent afterwards.
void LineListener::Take(std::vector<HeardFrame>& frames, std::vector<HeardRecord>& out)
{
    for (HeardFrame& heard : frames) {
        LineFrame& frame = heard.frame;
        if (frame.direction == LineDirection::Sent) {
            // The master asks anew: the last request's reply did not come.
            if (open_)
                Close(nullptr, false, out);
            if (frame.shape != FrameShape::Whole) {
                // A damaged request is never opened, so no reply is waited for; the exchange
                // before it has still ended.
                Lone(frame, out);
            } else if (frame.bytes[0] == 0) {
                // A broadcast gets no answer, so it is opened and closed at once and no deadline
                // ever runs for it.
                open_ = std::move(frame);
                Close(nullptr, false, out);
            } else {
                open_ = std::move(frame);
            }
        } else if (heard.reply && open_) {
            // Needs both the framer's mark and an open request; a received frame lacking either is
            // told on its own.
            Close(&frame, false, out);
        } else {
            Lone(frame, out);
        }
    }
}

// Requires an open request. A null reply means none came, and ended then tells a listening cut
// short from a detector that stayed silent.
void LineListener::Close(const LineFrame* reply, bool ended, std::vector<HeardRecord>& out)
{
    HeardRecord record;
    record.kind = HeardRecord::Kind::Exchange;
    record.request = std::move(*open_);
    // Moving the frame out leaves the optional still holding a value; without the reset the
    // request would count as open and be closed again.
    open_.reset();
    const LineFrame& request = record.request;
    record.time = request.firstMicroseconds;
    record.address = request.bytes[0];

    // A describer of its own for each exchange: what it reads is this request and its reply.
    FrameDescriber describer(separator_);
    // Must come before the reply is described, since the describer reads a reply against the
    // request it saw last.
    const FrameMeaning asked = describer.Describe(request);
    record.command = asked.command;
    record.requestText = kMaster + asked.text;
    if (!record.command)
        record.requestText += " (не команда датчика: " + Hex(request.bytes) + ")";

    bool answers = false;
    if (record.address == 0) {
        record.outcome = HeardOutcome::Broadcast;
        record.replyText = "всем датчикам, ответа не бывает";
    } else if (!reply) {
        record.outcome = ended ? HeardOutcome::Unfinished : HeardOutcome::NoReply;
        record.replyText = ended ? "прослушивание закончилось до ответа" : "нет ответа";
    } else {
        record.reply = *reply;
        // Clamped because the stamps may overlap: a reply stamped 40 before the request's end
        // gives 0, not -40.
        record.replyDelay =
            std::max<std::int64_t>(0, reply->firstMicroseconds - request.lastMicroseconds);
        const std::span<const std::uint8_t> bytes = reply->bytes;
        const FrameMeaning said = describer.Describe(*reply);
        // The shape is settled first, so MatchReply is asked only about frames with neither a bad
        // CRC nor a missing form.
        if (reply->shape == FrameShape::BadCrc) {
            record.outcome = HeardOutcome::BadCrc;
            record.replyText = "ответ с ошибкой CRC (" + Hex(bytes) + ")";
        } else if (reply->shape == FrameShape::NoFrame) {
            record.outcome = HeardOutcome::Torn;
            record.replyText = "обрывок ответа (" + std::to_string(bytes.size()) + " байт из " +
                               std::to_string(ReplyLengthFor(request.bytes)) + ": " + Hex(bytes) +
                               ")";
        } else if (const ReplyMatch match =
                       MatchReply(request.bytes, bytes, ReceivedBytes::ClosedFrame);
                   match.verdict != ReplyVerdict::Answer &&
                   match.verdict != ReplyVerdict::Exception) {
            record.outcome = HeardOutcome::WrongReply;
            record.replyText = "ответ не на этот запрос (" + Hex(bytes) + ")";
        } else if (match.verdict == ReplyVerdict::Exception) {
            // A refusal shows the detector is alive, so it ends a silence just as a good answer
            // does.
            answers = true;
            record.outcome = HeardOutcome::Refused;
            record.exceptionCode = match.exceptionCode;
            record.replyText = FrameDescriber::ExceptionMeaning(bytes);
        } else {
            answers = true;
            record.outcome = HeardOutcome::Answered;
            if (record.command) {
                record.decoded = RowOf(*record.command).decode(bytes);
                record.replyText = said.text;
            } else {
                record.replyText = RawReply(bytes);
            }
        }
    }
    // Worked out before the record is moved into out, and added after it, so the change follows
    // the exchange that caused it.
    std::optional<HeardRecord> change = Answering(record, answers);
    out.push_back(std::move(record));
    if (change)
        out.push_back(std::move(*change));
    out.insert(out.end(), std::make_move_iterator(held_.begin()),
               std::make_move_iterator(held_.end()));
    held_.clear();
}

// Told when a detector stops answering the master, and when it answers again; a reply whose
// bytes do not check out says neither.
std::optional<HeardRecord> LineListener::Answering(const HeardRecord& exchange, bool answers)
{
    if (exchange.outcome == HeardOutcome::Broadcast || exchange.outcome == HeardOutcome::Unfinished)
        return std::nullopt;
    const bool silent = exchange.outcome == HeardOutcome::NoReply;
    const std::uint8_t address = exchange.address;
    // Only a change is told. From an unmarked address, no reply, no reply, a bad CRC and an answer
    // give one silent record at the first and one answering record at the last; the bad CRC leaves
    // the mark alone.
    if (silent == silent_.test(address) || (!silent && !answers))
        return std::nullopt;
    silent_.set(address, silent);
    HeardRecord change;
    change.kind = silent ? HeardRecord::Kind::DetectorSilent : HeardRecord::Kind::DetectorAnswers;
    change.time = exchange.time;
    change.address = address;
    change.command = exchange.command;
    change.requestText =
        Where(address) + (silent ? "датчик не отвечает мастеру" : "датчик снова отвечает мастеру");
    return change;
}

HeardRecord LineListener::LoneRecord(const LineFrame& frame) const
{
    HeardRecord record;
    record.kind = HeardRecord::Kind::Frame;
    record.time = frame.firstMicroseconds;
    // A frame without bytes also gets 0, so this address alone does not prove a broadcast.
    record.address = frame.bytes.empty() ? 0 : frame.bytes[0];
    record.request = frame;
    // Read on its own: no request comes before it.
    FrameDescriber describer(separator_);
    const FrameMeaning meaning = describer.Describe(frame);
    record.command = meaning.command;
    record.requestText = (frame.direction == LineDirection::Sent ? kMaster : "") + meaning.text +
                         " (" + Hex(frame.bytes) + ")";
    return record;
}

void LineListener::Lone(const LineFrame& frame, std::vector<HeardRecord>& out)
{
    if (!open_) {
        out.push_back(LoneRecord(frame));
        return;
    }
    // Told after the exchange under way, unless so many come that they cannot wait.
    held_.push_back(LoneRecord(frame));
    if (held_.size() >= kHeldFrames) {
        // Frames let go here stand in out before the exchange they interrupted, although its
        // request was heard earlier.
        out.insert(out.end(), std::make_move_iterator(held_.begin()),
                   std::make_move_iterator(held_.end()));
        held_.clear();
    }
}

} // namespace olvenor
