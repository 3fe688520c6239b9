/*
 * Small stateless helpers shared by the round's flows: checking addresses, turning replies into
 * register values and finding a free address.
 */
#include "core/round/round_values.h"

#include "protocol/bcd_value.h"
#include "protocol/error.h"

#include <QByteArray>

#include <stdexcept>

namespace olvenor {

void CheckRoundAddresses(const std::vector<int>& addresses)
{
    if (addresses.empty())
        throw std::invalid_argument("no detector to ask");
    for (int address : addresses)
        if (address < 1 || address > 247)
            throw std::invalid_argument("an address outside 1..247");
}

QString ChecksumHex(const ChecksumReading& checksum)
{
    const QByteArray bytes(reinterpret_cast<const char*>(checksum.bytes.data()),
                           qsizetype(checksum.bytes.size()));
    // Each byte gives two digits, leading zero included: 0A 2B becomes "0A2B".
    return QString::fromLatin1(bytes.toHex().toUpper());
}

std::optional<ThresholdPair> ThresholdsOf(const ThresholdsReading& reading)
{
    try {
        // If one value does not decode, the pair is dropped whole, so no half-read thresholds are
        // passed on.
        return ThresholdPair{BcdToFloat(reading.threshold1), BcdToFloat(reading.threshold2)};
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<int> NextFreeAddress(const std::set<int>& taken, int highest)
{
    // With 1, 2 and 4 taken the result is 3; a highest below 1 gives nothing.
    for (int address = 1; address <= highest; ++address)
        if (!taken.contains(address))
            return address;
    return std::nullopt;
}

} // namespace olvenor
