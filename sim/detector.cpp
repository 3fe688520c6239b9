/*
 * Keeps a simulated gas value and turns it into a reading through a zero point and a sensitivity.
 * Time moves only through advanceTo(), so readings and status bits hold still between calls, and
 * the two corrections work on the gas as last stepped.
 */
#include "sim/detector.h"

#include <algorithm>
#include <cmath>

namespace olvenor::sim {

// The drift range 0 to 100 is widened to take in the starting value: a start of 120 gives 0 to
// 120.
Detector::Detector(const DetectorSettings& settings, Clock::time_point start)
    : gas_(settings.concentration),
      gasLow_(std::min(0.0, settings.concentration)),
      gasHigh_(std::max(100.0, settings.concentration)),
      driftPerSecond_(settings.driftPerSecond),
      threshold1_(settings.threshold1),
      threshold2_(settings.threshold2),
      address_(settings.address),
      checksum_(settings.checksum),
      sensorBreak_(settings.sensorBreak),
      random_(settings.seed),
      lastStep_(start)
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
    // Adding whole steps keeps the remainder: 2.7 s makes two steps and leaves 0.7 s for the next
    // call.
    lastStep_ += seconds(steps);
}

double Detector::reading() const
{
    return sensitivity_ * (gas_ - zeroPoint_);
}

std::uint8_t Detector::statusBits() const
{
    // A break hides both threshold bits.
    if (sensorBreak_)
        return kStatusBreak;
    const double value = reading();
    std::uint8_t bits = 0;
    if (value >= threshold1_)
        bits |= kStatusThreshold1;
    if (value >= threshold2_)
        bits |= kStatusThreshold2;
    return bits;
}

void Detector::correctZero(double reference)
{
    // With gas 10, sensitivity 2 and reference 4 the zero point becomes 8, so the reading is 2 ×
    // (10 − 8) = 4.
    zeroPoint_ = gas_ - reference / sensitivity_;
}

bool Detector::correctSpan(double calibrationValue)
{
    const double current = reading();
    if (current == 0.0)
        return false;
    const double factor = calibrationValue / current;
    if (!std::isfinite(factor) || factor <= 0.0)
        return false;
    sensitivity_ *= factor;
    return true;
}

bool Detector::setAddress(double value)
{
    // Written as a negated range so that NaN is refused too.
    if (!(value >= kMinSlaveAddress && value <= kMaxSlaveAddress) || value != std::floor(value))
        return false;
    address_ = static_cast<int>(value);
    return true;
}

} // namespace olvenor::sim
