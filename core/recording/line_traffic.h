#pragma once

#include "core/port/port_tap.h"
#include "engine/frame_meaning.h"
#include "engine/line_listener.h"
#include "protocol/line_framer.h"
#include "record/traffic_capture.h"
#include "record/traffic_frame.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace olvenor {

// The port's bytes as frames: everything the tool writes and reads, told here where it crosses
// the port, cut into frames at the line's silences and exchanges, read in the detector's words,
// time-stamped to the millisecond, written to the traffic files and handed to whoever shows it.
//
// A line that delivers more than any RTU line carries (a device that babbles, a serial server
// flooding) is not kept byte for byte: of what is received in a second, frames beyond
// kListedBytesPerSecond are only counted, and one frame without bytes tells how many bytes came
// ("поток: ещё 9961472 байт за 1000 мс, по отдельности не показаны") once the second is over, or
// before the next frame the tool sends. What the tool sends is always listed. (Frames come no
// faster than bytes allow: each ends at a silence, of 1750 us at least, or at 256 bytes.)
class LineTraffic : public QObject, public PortTap {
    Q_OBJECT
public:
    // More than a line at 256000 bit/s carries (25600 bytes a second).
    static constexpr std::int64_t kListedBytesPerSecond = 32 * 1024;
    // files: where the whole traffic is kept; none keeps nothing on disk.
    explicit LineTraffic(TrafficCapture* files, std::string decimalSeparator,
                         QObject* parent = nullptr);

    // The line's speed and bits per character (start, data, parity, stop) set the silence that
    // ends a frame. Over a network (a serial server) a reply's pieces may lie as far apart as the
    // reply's time-out allows the engine to wait for them.
    void SetLine(std::int32_t bitsPerSecond, double bitsPerCharacter, bool overNetwork = false);

    // The bytes a write handed to the port, and the bytes a read took from it.
    void Written(std::span<const std::uint8_t> bytes) override;
    void Read(std::span<const std::uint8_t> bytes) override;

    // Ends what waits for a silence now (a port closed, the tool stopping).
    void Finish();

    // What a listener heard on a line another master drives, its frames already cut and read
    // (the port's bytes then never come as Read: they would be taken for the replies to the
    // tool's own requests). Each exchange is its request (HeardMaster) and its reply
    // (HeardLine), or the request alone with "— нет ответа"; a frame of no exchange is its own;
    // a detector that stops or starts answering is no frame. Times are the line's clock
    // (core/timing/line_clock.h). Heard frames count towards the second's listing as received
    // ones do.
    void Heard(const std::vector<HeardRecord>& records);

    // Microseconds of a monotonic clock, for tests; the line's clock by default.
    void SetClock(std::function<std::int64_t()> microsecondsNow);

signals:
    void FrameSeen(const olvenor::TrafficFrame& frame);
    // The traffic files cannot be written; said once until writing works again.
    void CaptureFailed(const QString& path, const QString& reason);

private:
    // Received frames counted and not listed, since `first` (their first byte).
    struct Flood {
        std::int64_t bytes = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t gap = -1;
        FrameDirection direction = FrameDirection::Received;
    };

    std::int64_t Now() const;
    void Deliver(std::vector<LineFrame>& frames);
    void ShowHeard(const LineFrame& frame, FrameDirection direction, const std::string& meaning,
                   const std::optional<Command>& command, std::int64_t now,
                   const QDateTime& wallNow);
    // Counts a received frame into its second; false when it is past what a second lists.
    bool Listed(const LineFrame& frame, FrameDirection direction = FrameDirection::Received);
    void Show(const TrafficFrame& frame);
    // Tells of the frames counted and not listed, if any.
    void EndFlood();
    void ArmCut();

    TrafficCapture* files_;
    LineFramer framer_;
    FrameDescriber describer_;
    std::function<std::int64_t()> now_;
    QTimer cut_;
    // The second the received frames are counted in, from its first frame; -1 before any.
    std::int64_t secondStart_ = -1;
    std::int64_t listedBytes_ = 0;
    std::optional<Flood> flood_;
};

} // namespace olvenor
