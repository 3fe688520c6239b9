#pragma once

// A window's place as the settings file keeps it, made up by a test.

#include <QByteArray>
#include <QDataStream>
#include <QGuiApplication>
#include <QIODevice>
#include <QRect>
#include <QScreen>

namespace olvenor::test {

// A kept geometry as QWidget::saveGeometry writes it (version 3.0) on the primary screen: the frame
// and the normal geometry, edges as given, the frame 4 pixels around.
inline QByteArray Kept(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    const auto rect = [&](int margin) {
        out << qint32(left - margin) << qint32(top - margin) << qint32(right + margin)
            << qint32(bottom + margin);
    };
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0);
    rect(4);
    rect(0);
    // (Qt takes no geometry kept on a screen of another width.)
    out << qint32(0) << quint8(0) << quint8(0)
        << qint32(QGuiApplication::primaryScreen()->geometry().width());
    rect(0);
    return bytes;
}

inline QByteArray Kept(const QRect& place)
{
    return Kept(place.left(), place.top(), place.right(), place.bottom());
}

} // namespace olvenor::test
