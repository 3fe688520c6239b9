#include "core/recording/line_traffic.h"

#include <QDateTime>

#include <algorithm>

namespace olvenor {

LineTraffic::LineTraffic(TrafficCapture* files, std::string decimalSeparator, QObject* parent)
    : QObject(parent), files_(files), framer_(LineFramer::SilenceAt(9600, 10)),
      describer_(std::move(decimalSeparator))
{
    clock_.start();
    cut_.setSingleShot(true);
    cut_.setTimerType(Qt::PreciseTimer);
    connect(&cut_, &QTimer::timeout, this, [this] {
        std::vector<LineFrame> frames;
        framer_.Idle(Now(), frames);
        Deliver(frames);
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

std::int64_t LineTraffic::Now() const
{
    return clock_.nsecsElapsed() / 1000;
}

void LineTraffic::Written(std::span<const std::uint8_t> bytes)
{
    std::vector<LineFrame> frames;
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
    framer_.Idle(std::numeric_limits<std::int64_t>::max() / 2, frames);
    Deliver(frames);
    cut_.stop();
}

void LineTraffic::ArmCut()
{
    const std::optional<std::int64_t> next = framer_.NextCut();
    if (!next) {
        cut_.stop();
        return;
    }
    // Whole milliseconds, rounded up: a cut never comes before the silence is over.
    const std::int64_t wait = std::max<std::int64_t>(0, *next - Now());
    cut_.start(int((wait + 999) / 1000));
}

void LineTraffic::Deliver(std::vector<LineFrame>& frames)
{
    if (frames.empty())
        return;
    const std::int64_t now = Now();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (const LineFrame& frame : frames) {
        const FrameMeaning meaning = describer_.Describe(frame);
        TrafficFrame seen;
        seen.time = wallNow.addMSecs(-(now - frame.firstMicroseconds) / 1000);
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
        if (files_) {
            if (const std::optional<WriteFault> fault = files_->Write(seen))
                emit CaptureFailed(fault->path, fault->reason);
        }
        emit FrameSeen(seen);
    }
}

} // namespace olvenor
