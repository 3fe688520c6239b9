#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace olvenor {

// Sent and Received: the tool's own exchange. Listening to a line another master drives, the tool
// sends nothing: HeardMaster is that master's request, HeardLine everything else heard (the
// detectors' replies, and what belongs to no exchange).
enum class FrameDirection { Sent, Received, HeardMaster, HeardLine };

// What the CRC of a frame says; NoFrame for bytes that make no frame (noise, a torn reply,
// another master's bytes).
enum class FrameCheck { Good, Bad, NoFrame };

// One frame seen where bytes cross the port, as the tool sent or received it.
struct TrafficFrame {
    QDateTime time;              // its first byte
    qint64 gapMicroseconds = -1; // since the frame before it in either direction; -1: none
    FrameDirection direction = FrameDirection::Sent;
    QByteArray bytes;
    FrameCheck check = FrameCheck::NoFrame;
    QString meaning; // in the detector's words
    QString command; // the command it asks or answers, by name; empty when none is known
};

QString DirectionText(FrameDirection direction); // "передача", "приём", "мастер", "линия"
QString CheckText(FrameCheck check);      // "ок", "ошибка", "не кадр"
QString HexText(const QByteArray& bytes); // "01 03 00 00 00 02 C4 0B"

// The frame as one tab-separated line of the traffic files (no line end): time, gap in
// milliseconds with a point ("12.345", empty for none), direction, bytes, CRC, meaning. Of a frame
// longer than any RTU frame (256 bytes) the first kLineBytes are written and the rest counted
// ("… ещё 1000 байт"), so that a line stays a line, far below a file's rotation size.
inline constexpr qsizetype kLineBytes = 256;
QByteArray TrafficLine(const TrafficFrame& frame);

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::TrafficFrame)
