/*
 * Converts between hex text, QByteArray and byte vectors so that test tables can hold frames as
 * readable text, and leaves the CRC work to the protocol code.
 */
#include "testing/byte_array.h"

#include "protocol/crc.h"

namespace olvenor::testing {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

std::vector<std::uint8_t> HexBytes(const QString& text)
{
    // fromHex skips characters that are not hex digits, so a typing slip gives different bytes,
    // not an error.
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return {raw.begin(), raw.end()};
}

QByteArray WithCrc(QByteArray frame)
{
    std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    AppendCrc(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

bool CrcIntact(const QByteArray& frame)
{
    return olvenor::CrcIntact(BytesOf(frame));
}

QString HexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString HexText(std::span<const std::uint8_t> bytes)
{
    return HexText(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size())));
}

} // namespace olvenor::testing
