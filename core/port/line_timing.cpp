/*
 * Computes how long characters occupy a serial line and, from that, the shortest wait for a scan
 * reply, with WireTime rounding up so that a wait is not cut short by a fraction of a microsecond.
 */
#include "core/port/line_timing.h"

#include <cmath>

namespace olvenor {

double BitsPerCharacter(const PortSettings& settings)
{
    double data = 8;
    switch (settings.Data) {
    case DataBits::dbFive:
        data = 5;
        break;
    case DataBits::dbSix:
        data = 6;
        break;
    case DataBits::dbSeven:
        data = 7;
        break;
    case DataBits::dbEight:
        break;
    }
    double stop = 1;
    switch (settings.Stop) {
    case StopBits::sbOneStopBit:
        break;
    case StopBits::sbOne5StopBits:
        stop = 1.5;
        break;
    case StopBits::sbTwoStopBits:
        stop = 2;
        break;
    }
    const double parity = settings.Parity == ParityBits::prNone ? 0 : 1;
    return 1 + data + parity + stop;
}

std::chrono::microseconds WireTime(std::size_t count, const PortSettings& settings)
{
    const double seconds =
        static_cast<double>(count) * BitsPerCharacter(settings) / BaudRateValue(settings.Baud);
    // At 9600 baud with 8 data bits, no parity and one stop bit, 8 characters are 80 bits or
    // 8333.3 us, returned as 8334.
    return std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e6)));
}

std::chrono::milliseconds ScanReplyTimeout(const PortSettings& settings,
                                           std::chrono::milliseconds margin,
                                           std::size_t requestLength, std::size_t replyLength)
{
    // 3.5 characters, counted in halves.
    const auto silence = WireTime(7, settings) / 2;
    const auto wire = WireTime(requestLength, settings) + silence + WireTime(replyLength, settings);
    // With 8 characters each way at those settings: 8334 + 3646 + 8334 = 20314 us, rounded up to
    // 21 ms, plus at least 20 ms of margin gives 41 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(wire) +
           std::max(margin, kLeastTurnaroundMargin);
}

} // namespace olvenor
