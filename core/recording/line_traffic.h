#pragma once

#include "core/port/port_tap.h"
#include "engine/frame_meaning.h"
#include "protocol/line_framer.h"
#include "record/traffic_capture.h"
#include "record/traffic_frame.h"

#include <QElapsedTimer>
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
class LineTraffic : public QObject, public PortTap {
    Q_OBJECT
public:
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

signals:
    void FrameSeen(const olvenor::TrafficFrame& frame);
    // The traffic files cannot be written; said once until writing works again.
    void CaptureFailed(const QString& path, const QString& reason);

private:
    std::int64_t Now() const;
    void Deliver(std::vector<LineFrame>& frames);
    void ArmCut();

    TrafficCapture* files_;
    LineFramer framer_;
    FrameDescriber describer_;
    QElapsedTimer clock_;
    QTimer cut_;
};

} // namespace olvenor
