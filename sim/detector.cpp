#include "sim/detector.h"

#include <algorithm>
#include <cmath>

namespace olvenor::sim {

BcdValue Reported(double value)
{
    constexpr double kLimit = 999999.0;
    return FloatToBcd(std::clamp(value, -kLimit, kLimit));
}

Detector::Detector(const DetectorSettings& settings, Clock::time_point start)
    : gas_(settings.concentration), gasLow_(std::min(0.0, settings.concentration)),
      gasHigh_(std::max(100.0, settings.concentration)), driftPerSecond_(settings.driftPerSecond),
      threshold1_(settings.threshold1), threshold2_(settings.threshold2),
      address_(settings.address), checksum_(settings.checksum), sensorBreak_(settings.sensorBreak),
      random_(settings.seed), lastStep_(start)
{
}

void Detector::advanceTo(Clock::time_point now)
{
    using std::chrono::seconds;
    if (driftPerSecond_ <= 0.0 || now <= lastStep_)
        return;
    const auto steps = std::chrono::duration_cast<seconds>(now - lastStep_).count();
    std::uniform_real_distribution<double> step(-driftPerSecond_, driftPerSecond_);
    for (long long i = 0; i < steps; ++i)
        gas_ = std::clamp(gas_ + step(random_), gasLow_, gasHigh_);
    lastStep_ += seconds(steps);
}

double Detector::reading() const
{
    return sensitivity_ * (gas_ - zeroPoint_);
}

std::uint8_t Detector::statusBits() const
{
    if (sensorBreak_)
        return kStatusBreak;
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

void Detector::correctZero(double reference)
{
    zeroPoint_ = gas_ - reference / sensitivity_;
}

bool Detector::correctSpan(double calibrationValue)
{
    const double current = reading();
    if (current == 0.0)
        return false;
    const double factor = calibrationValue / current;
    const double sensitivity = sensitivity_ * factor;
    if (!std::isnormal(sensitivity) || sensitivity <= 0.0)
        return false;
    sensitivity_ = sensitivity;
    return true;
}

bool Detector::setAddress(double value)
{
    if (!(value >= kMinSlaveAddress && value <= kMaxSlaveAddress) || value != std::floor(value))
        return false;
    address_ = static_cast<int>(value);
    return true;
}

} // namespace olvenor::sim
