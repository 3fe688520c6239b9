/*
 * Models a gas sensor as state that advanceTo() moves through time and the const readers turn into
 * a signal, a calibrated value and a reading. Setters and corrections work on the state the last
 * advance left, so a caller advances first and then changes or reads. The noise sample is drawn
 * during the advance, so repeated readings at one moment agree.
 */
#include "sim/sensor_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace olvenor::sim {

namespace {

// The drift stays within this of the sensor's own zero, % НКПР.
constexpr double kDriftLimit = 100.0;
// Steps of the drift taken at most in one advance; a longer gap skips the rest.
constexpr long long kMostDriftSteps = 1'000'000;

} // namespace

SensorModel::SensorModel(const SensorSettings& settings, Moment start)
    : gas_(settings.gas), sensor_(settings.gas), t90_(settings.t90),
      slowFactor_(settings.slowFactor), sensitivity_(settings.sensitivity),
      zeroOffset_(settings.zeroOffset), gainLow_(settings.gainLow), gainHigh_(settings.gainHigh),
      noise_(settings.noise), driftPerSecond_(settings.driftPerSecond), driftRandom_(settings.seed),
      // Its own sequence, so the noise leaves the drift's pattern as it is.
      noiseRandom_(settings.seed ^ 0x9E3779B9u), start_(start), last_(start)
{
}

void SensorModel::advanceTo(Moment now)
{
    using std::chrono::duration;
    if (now <= last_)
        return;
    const double elapsed = duration<double>(now - last_).count();
    const double t90 = effectiveT90();
    // With t90 = 10 s, a step from 0 to 50 stands at 45 after 10 s, since exp(-ln 10) = 0.1. Two
    // advances of 5 s also end at 45.
    if (t90 <= 0.0)
        sensor_ = gas_;
    else
        sensor_ = gas_ + (sensor_ - gas_) * std::exp(-elapsed * std::log(10.0) / t90);
    last_ = now;

    if (driftPerSecond_ > 0.0) {
        // Counted from the start, not from the last call, so fractions of a second are not lost:
        // advances to 0.6 s and 1.2 s take no step, then one.
        const long long whole =
            std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        if (whole - driftSteps_ > kMostDriftSteps)
            driftSteps_ = whole - kMostDriftSteps;
        std::uniform_real_distribution<double> step(-driftPerSecond_, driftPerSecond_);
        for (; driftSteps_ < whole; ++driftSteps_)
            drift_ = std::clamp(drift_ + step(driftRandom_), -kDriftLimit, kDriftLimit);
    }
    if (noise_ > 0.0)
        noiseSample_ = std::normal_distribution<double>(0.0, noise_)(noiseRandom_);
}

double SensorModel::signal() const
{
    return sensitivity_ * sensor_ + drift_;
}

double SensorModel::calibrated() const
{
    return gain_ * signal() + zeroOffset_;
}

double SensorModel::reading() const
{
    return stuckAt_ ? *stuckAt_ : calibrated() + noiseSample_;
}

void SensorModel::setGas(double gas)
{
    gas_ = gas;
    // advanceTo() moves the sensor only once time has passed, so an immediate response is applied
    // here.
    if (effectiveT90() <= 0.0)
        sensor_ = gas_;
}

void SensorModel::setConcentration(double value)
{
    gas_ = sensor_ = value;
}

void SensorModel::setT90(double seconds)
{
    t90_ = seconds;
    if (effectiveT90() <= 0.0)
        sensor_ = gas_;
}

double SensorModel::effectiveT90() const
{
    return slow_ ? t90_ * slowFactor_ : t90_;
}

void SensorModel::setSlow(bool slow)
{
    slow_ = slow;
}

void SensorModel::setNoise(double deviation)
{
    noise_ = deviation;
    if (noise_ <= 0.0)
        noiseSample_ = 0.0;
}

void SensorModel::setStuck(bool stuck)
{
    // A repeated call keeps the value first frozen, noise included.
    if (!stuck)
        stuckAt_.reset();
    else if (!stuckAt_)
        stuckAt_ = reading();
}

void SensorModel::correctZero(double reference)
{
    zeroOffset_ = reference - gain_ * signal();
}

SpanCorrection SensorModel::correctSpan(double reference)
{
    const double signal = this->signal();
    if (!std::isnormal(signal))
        return {false, std::numeric_limits<double>::quiet_NaN()};
    const double gain = (reference - zeroOffset_) / signal;
    // The negated test also refuses a NaN gain. With offset 0 and a range of 0.5 to 2, reference
    // 50 at signal 40 sets 1.25; at signal 20 it would need 2.5, and the old gain stays.
    if (!(gain >= gainLow_ && gain <= gainHigh_))
        return {false, gain};
    gain_ = gain;
    return {true, gain};
}

} // namespace olvenor::sim
