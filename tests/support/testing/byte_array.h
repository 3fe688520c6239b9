#pragma once

// Bytes as test tables write them: "01 03 00 00 00 02", closed with protocol's CRC.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace olvenor::testing {

// Hex text ("01 03 ...", blanks ignored) to bytes.
QByteArray Hex(const char* text);
std::vector<std::uint8_t> HexBytes(const QString& text);

// The frame with its CRC appended, low byte first.
QByteArray WithCrc(QByteArray frame);

// The frame ends in the CRC of what comes before it.
bool CrcIntact(const QByteArray& frame);

// "01 03 00 ..." in upper case.
QString HexText(const QByteArray& bytes);
QString HexText(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> BytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace olvenor::testing
