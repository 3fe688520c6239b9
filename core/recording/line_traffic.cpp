/*
 * Turns bytes written and read, and frames a listener has already cut, into time-stamped traffic
 * frames for the files and the FrameSeen signal. Bytes go through the framer, which hands back
 * finished frames; one single-shot timer ends those that only silence can end, and so must be
 * armed again after each change. Received and heard frames pass a per-second byte limit first, and
 * those beyond it are summed into one summary frame. Both routes end in Show, which writes before
 * it signals.
 */
#include "core/recording/line_traffic.h"

#include "core/timing/line_clock.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace olvenor {

namespace {

constexpr std::int64_t kSecond = 1'000'000;

// The wall time of a moment of the monotonic clock, from a pair of readings of both.
QDateTime WallTime(std::int64_t microseconds, std::int64_t now, const QDateTime& wallNow)
{
    // Both readings must be taken together. With now at 5,000,000 and the moment at 4,997,400, the
    // difference of 2600 us becomes 2 ms before wallNow: the part below a millisecond is dropped.
    return wallNow.addMSecs(-(now - microseconds) / 1000);
}

} // namespace

// Until SetLine is called, frames are cut by the silence of 9600 bit/s with 10 bits a character.
LineTraffic::LineTraffic(TrafficCapture* files, std::string decimalSeparator, QObject* parent)
    : QObject(parent), files_(files), framer_(LineFramer::SilenceAt(9600, 10)),
      describer_(std::move(decimalSeparator))
{
    now_ = [] { return LineClockMicroseconds(); };
    cut_.setSingleShot(true);
    cut_.setTimerType(Qt::PreciseTimer);
    // Frames ended by the silence are delivered first, so that those past the limit are still
    // counted in the flood before it is told. The timer fires once, so it is armed again here for
    // whatever is left.
    connect(&cut_, &QTimer::timeout, this, [this] {
        std::vector<LineFrame> frames;
        framer_.Idle(Now(), frames);
        Deliver(frames);
        if (flood_ && Now() - secondStart_ >= kSecond)
            EndFlood();
        ArmCut();
    });
}

void LineTraffic::SetLine(std::int32_t bitsPerSecond, double bitsPerCharacter, bool overNetwork)
{
    // The window's reply time-out: 1000 ms from the request's leaving.
    constexpr std::int64_t kNetworkReplyPieceMicroseconds = 1'000'000;
    framer_.SetSilence(LineFramer::SilenceAt(bitsPerSecond, bitsPerCharacter));
    framer_.SetReplyPieceAllowance(overNetwork ? kNetworkReplyPieceMicroseconds
                                               : LineFramer::kReplyPieceMicroseconds);
}

void LineTraffic::SetClock(std::function<std::int64_t()> microsecondsNow)
{
    now_ = std::move(microsecondsNow);
}

std::int64_t LineTraffic::Now() const
{
    return now_();
}

void LineTraffic::Written(std::span<const std::uint8_t> bytes)
{
    std::vector<LineFrame> frames;
    // The framer gets the time of the call, so this must be told as the bytes cross the port: a
    // late call would shift the silences that part the frames.
    framer_.Sent(bytes, Now(), frames);
    Deliver(frames);
    ArmCut();
}

void LineTraffic::Read(std::span<const std::uint8_t> bytes)
{
    std::vector<LineFrame> frames;
    framer_.Received(bytes, Now(), frames);
    Deliver(frames);
    ArmCut();
}

void LineTraffic::Finish()
{
    std::vector<LineFrame> frames;
    // A time this far ahead puts every silence in the past, so the framer gives up what it holds;
    // half the maximum leaves room to add to it without overflow. The flood is ended after
    // delivery because these last frames may still count in it.
    framer_.Idle(std::numeric_limits<std::int64_t>::max() / 2, frames);
    Deliver(frames);
    EndFlood();
    cut_.stop();
}

void LineTraffic::ArmCut()
{
    std::optional<std::int64_t> next = framer_.NextCut();
    // A flood needs a wake-up of its own: if the line falls quiet with no frame pending, nothing
    // else would tell of it when its second is over.
    if (flood_)
        next = std::min(next.value_or(secondStart_ + kSecond), secondStart_ + kSecond);
    if (!next) {
        cut_.stop();
        return;
    }
    // Whole milliseconds, rounded up: a cut never comes before the silence is over.
    const std::int64_t wait = std::max<std::int64_t>(0, *next - Now());
    // A wait of 1750 us gives (1750 + 999) / 1000 = 2 ms, and one of 2000 us stays 2 ms. A cut
    // already due waits 0 and runs from the event loop, not inside this call.
    cut_.start(int((wait + 999) / 1000));
}

bool LineTraffic::Listed(const LineFrame& frame, FrameDirection direction)
{
    // The second starts at a frame's first byte, not on a clock boundary, and the next one starts
    // with the first frame at least a second later. The old flood is told before the counters
    // start again.
    if (secondStart_ < 0 || frame.firstMicroseconds - secondStart_ >= kSecond) {
        EndFlood();
        secondStart_ = frame.firstMicroseconds;
        listedBytes_ = 0;
    }
    const auto size = std::int64_t(frame.bytes.size());
    // Of frames of 256 bytes, 128 make exactly 32768 and are listed; the 129th opens a flood.
    // While a flood is open even a short frame that would fit is only counted.
    if (!flood_ && listedBytes_ + size <= kListedBytesPerSecond) {
        listedBytes_ += size;
        return true;
    }
    // The flood keeps the start and gap of its first frame. Heard frames of both directions share
    // one flood, shown as HeardLine.
    if (!flood_)
        flood_ =
            Flood{0, frame.firstMicroseconds, frame.lastMicroseconds, frame.gapMicroseconds,
                  direction == FrameDirection::Received ? direction : FrameDirection::HeardLine};
    flood_->bytes += size;
    flood_->last = frame.lastMicroseconds;
    return false;
}

void LineTraffic::EndFlood()
{
    if (!flood_)
        return;
    TrafficFrame told;
    told.time = WallTime(flood_->first, Now(), QDateTime::currentDateTime());
    told.gapMicroseconds = flood_->gap;
    told.direction = flood_->direction;
    told.check = FrameCheck::NoFrame;
    told.meaning = QStringLiteral("поток: ещё %1 байт за %2 мс, по отдельности не показаны")
                       .arg(flood_->bytes)
                       .arg((flood_->last - flood_->first) / 1000);
    // Cleared before Show, whose signal may run code that calls back in here: the same flood
    // cannot then be told twice.
    flood_.reset();
    Show(told);
}

void LineTraffic::Show(const TrafficFrame& frame)
{
    // A failed write is reported, but the frame is still signalled, so the display does not depend
    // on the disk.
    if (files_) {
        if (const std::optional<WriteFault> fault = files_->Write(frame))
            emit CaptureFailed(fault->path, fault->reason);
    }
    emit FrameSeen(frame);
}

namespace {

FrameCheck CheckOf(FrameShape shape)
{
    // Any shape other than whole or bad CRC is shown as no frame.
    return shape == FrameShape::Whole    ? FrameCheck::Good
           : shape == FrameShape::BadCrc ? FrameCheck::Bad
                                         : FrameCheck::NoFrame;
}

QString CommandText(const std::optional<Command>& command)
{
    if (!command)
        return {};
    const std::string_view name = CommandName(*command);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

} // namespace

void LineTraffic::Heard(const std::vector<HeardRecord>& records)
{
    if (records.empty())
        return;
    // Both clocks are read once for the whole batch, so the frames keep their true spacing however
    // long showing them takes.
    const std::int64_t now = Now();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (const HeardRecord& heard : records) {
        switch (heard.kind) {
        case HeardRecord::Kind::Exchange:
            // Without a reply the request's line carries the reply text as well, so the missing
            // answer is seen beside the request.
            if (!heard.reply) {
                ShowHeard(heard.request, FrameDirection::HeardMaster,
                          heard.requestText + " — " + heard.replyText, heard.command, now, wallNow);
                break;
            }
            ShowHeard(heard.request, FrameDirection::HeardMaster, heard.requestText, heard.command,
                      now, wallNow);
            ShowHeard(*heard.reply, FrameDirection::HeardLine, heard.replyText, heard.command, now,
                      wallNow);
            break;
        case HeardRecord::Kind::Frame:
            ShowHeard(heard.request,
                      heard.request.direction == LineDirection::Sent ? FrameDirection::HeardMaster
                                                                     : FrameDirection::HeardLine,
                      heard.requestText, heard.command, now, wallNow);
            break;
        case HeardRecord::Kind::DetectorSilent:
        case HeardRecord::Kind::DetectorAnswers:
            break;
        }
    }
    // No bytes reached the framer, but Listed may have opened or ended a flood, and the timer must
    // follow that.
    ArmCut();
}

void LineTraffic::ShowHeard(const LineFrame& frame, FrameDirection direction,
                            const std::string& meaning, const std::optional<Command>& command,
                            std::int64_t now, const QDateTime& wallNow)
{
    // A heard request counts towards the limit too, unlike a request the tool sends itself.
    if (!Listed(frame, direction))
        return;
    TrafficFrame seen;
    seen.time = WallTime(frame.firstMicroseconds, now, wallNow);
    seen.gapMicroseconds = frame.gapMicroseconds;
    seen.direction = direction;
    seen.bytes = QByteArray(reinterpret_cast<const char*>(frame.bytes.data()),
                            qsizetype(frame.bytes.size()));
    seen.check = CheckOf(frame.shape);
    seen.meaning = QString::fromStdString(meaning);
    seen.command = CommandText(command);
    Show(seen);
}

void LineTraffic::Deliver(std::vector<LineFrame>& frames)
{
    if (frames.empty())
        return;
    const std::int64_t now = Now();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (const LineFrame& frame : frames) {
        // Ending the flood does not start a new second: listedBytes_ stays. With 32700 bytes
        // listed, a reply of 60 bytes is still shown after the request, while one of 256 opens
        // another flood.
        if (frame.direction == LineDirection::Sent)
            EndFlood(); // told before the request that follows it
        else if (!Listed(frame))
            continue;
        const FrameMeaning meaning = describer_.Describe(frame);
        TrafficFrame seen;
        seen.time = WallTime(frame.firstMicroseconds, now, wallNow);
        seen.gapMicroseconds = frame.gapMicroseconds;
        seen.direction = frame.direction == LineDirection::Sent ? FrameDirection::Sent
                                                                : FrameDirection::Received;
        seen.bytes = QByteArray(reinterpret_cast<const char*>(frame.bytes.data()),
                                qsizetype(frame.bytes.size()));
        seen.check = frame.shape == FrameShape::Whole    ? FrameCheck::Good
                     : frame.shape == FrameShape::BadCrc ? FrameCheck::Bad
                                                         : FrameCheck::NoFrame;
        seen.meaning = QString::fromStdString(meaning.text);
        if (meaning.command) {
            const std::string_view name = CommandName(*meaning.command);
            seen.command = QString::fromUtf8(name.data(), qsizetype(name.size()));
        }
        Show(seen);
    }
}

} // namespace olvenor
