#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// Test tables write bytes the way they appear on the line: "01 03 00 00 00 02".
inline std::vector<std::uint8_t> HexBytes(const QString& text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return {raw.begin(), raw.end()};
}

inline QString HexText(const std::uint8_t* bytes, std::size_t size)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size))
            .toHex(' ')
            .toUpper());
}
