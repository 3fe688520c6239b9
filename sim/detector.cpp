#include "sim/detector.h"

#include <algorithm>
#include <cmath>

namespace olvenor::sim {

BcdValue Reported(double value)
{
    constexpr double kLimit = 999999.0;
    return FloatToBcd(std::clamp(value, -kLimit, kLimit));
}

Detector::Detector(const DetectorSettings& settings, Moment start)
    : sensor_(settings.sensor, start), threshold1_(settings.threshold1),
      threshold2_(settings.threshold2), address_(settings.address), checksum_(settings.checksum)
{
    for (int i = 0; i < kDetectorFaultCount; ++i)
        if (settings.faults.test(static_cast<std::size_t>(i)))
            setFault(static_cast<DetectorFault>(i), true);
}

std::uint8_t Detector::statusBits() const
{
    if (fault(DetectorFault::Open))
        return kStatusBreak;
    if (fault(DetectorFault::StuckAlarm))
        return 0;
    // Compared as the detector reports them: a reading that reads as a threshold is at it, for
    // all the binary noise of the arithmetic behind it (7.000000000000001 against 7).
    const auto reported = [](double value) { return BcdToFloat(Reported(value)); };
    const double value = reported(reading());
    std::uint8_t bits = 0;
    if (value >= reported(threshold1_))
        bits |= kStatusThreshold1;
    if (value >= reported(threshold2_))
        bits |= kStatusThreshold2;
    return bits;
}

bool Detector::setAddress(double value)
{
    // The packed decimal comes back through a power of ten: 3 reads as 3.0000000000000004. A
    // whole number is one within the format's resolution of it.
    const double whole = std::round(value);
    if (!(whole >= kMinSlaveAddress && whole <= kMaxSlaveAddress) || std::abs(value - whole) > 1e-6)
        return false;
    address_ = static_cast<int>(whole);
    return true;
}

void Detector::setFault(DetectorFault fault, bool on)
{
    faults_.set(static_cast<std::size_t>(fault), on);
    if (fault == DetectorFault::StuckReading)
        sensor_.setStuck(on);
    if (fault == DetectorFault::Slow)
        sensor_.setSlow(on);
}

} // namespace olvenor::sim
