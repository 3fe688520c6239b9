/*
 * Turns a captured frame into the text of one line. TrafficLine builds the columns in a fixed
 * order, taking direction, bytes and CRC result from the three small text functions, and encodes
 * the whole as UTF-8.
 */
#include "record/traffic_frame.h"

#include "record/record_time.h"

namespace olvenor {

QString DirectionText(FrameDirection direction)
{
    switch (direction) {
    case FrameDirection::Sent:
        return QStringLiteral("передача");
    case FrameDirection::Received:
        break;
    case FrameDirection::HeardMaster:
        return QStringLiteral("мастер");
    case FrameDirection::HeardLine:
        return QStringLiteral("линия");
    }
    // Received leaves the switch to end here, so a value outside the enum also gets a text.
    return QStringLiteral("приём");
}

QString CheckText(FrameCheck check)
{
    switch (check) {
    case FrameCheck::Good:
        return QStringLiteral("ок");
    case FrameCheck::Bad:
        return QStringLiteral("ошибка");
    case FrameCheck::NoFrame:
        break;
    }
    return QStringLiteral("не кадр");
}

QString HexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray TrafficLine(const TrafficFrame& frame)
{
    QString meaning = frame.meaning;
    // A tab or line feed inside the meaning would add a column or a line, so each becomes a space.
    meaning.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Whole milliseconds, then the remainder padded to three digits: 12345 µs gives "12.345" and 7
    // µs gives "0.007".
    const QString gap = frame.gapMicroseconds < 0
                            ? QString()
                            : QStringLiteral("%1.%2")
                                  .arg(frame.gapMicroseconds / 1000)
                                  .arg(frame.gapMicroseconds % 1000, 3, 10, QLatin1Char('0'));
    // A frame of 300 bytes shows its first 256 and then "… ещё 44 байт".
    QString bytes = HexText(frame.bytes.left(kLineBytes));
    if (frame.bytes.size() > kLineBytes)
        bytes += QStringLiteral(" … ещё %1 байт").arg(frame.bytes.size() - kLineBytes);
    const QChar tab = QLatin1Char('\t');
    return (RecordTime(frame.time) + tab + gap + tab + DirectionText(frame.direction) + tab +
            bytes + tab + CheckText(frame.check) + tab + meaning)
        .toUtf8();
}

} // namespace olvenor
