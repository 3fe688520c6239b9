#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace olvenor::sim {

// Time as the simulator's models take it: a span since an origin the caller keeps. The models
// read no clock; the program hands them the steady clock's time, a test any time it likes.
using Moment = std::chrono::nanoseconds;

struct SensorSettings {
    double gas = 0.0;            // % НКПР at the sensor at the start, the sensor settled on it
    double t90 = 0.0;            // seconds to 90 % of a step of the gas; 0: at once
    double sensitivity = 1.0;    // the share of the gas the sensor gives as its signal
    double zeroOffset = 0.0;     // the calibration's reading in clean air
    double noise = 0.0;          // standard deviation of the reading, % НКПР
    double driftPerSecond = 0.0; // largest random step of the sensor's zero, once a second
    double gainLow = 0.5;        // the calibration factors a span correction may set
    double gainHigh = 2.0;
    double slowFactor = 3.0; // the t90 of a slow sensor, as a multiple of its own
    std::uint32_t seed = 1;  // for the drift and the noise
};

struct SpanCorrection {
    bool done = false;
    double gain = 0.0; // the factor it set, or would have needed; NaN without a signal
};

// A gas sensor and the calibration that turns its signal into the detector's reading:
//
//   sensor value  follows the gas as a first-order response: after a step it has covered
//                 1 - exp(-t / tau) of the step, tau = t90 / ln 10 (90 % at t90, 50 % at
//                 t90 · log10 2);
//   signal        = sensitivity × sensor value + the zero's drift;
//   reading       = gain × signal + zero offset, plus noise.
//
// A zero correction sets the zero offset and a span correction the gain so that the reading,
// noise aside, is the reference at that moment: made before the sensor has settled, they leave
// the error the settled reading then shows. A span correction is refused when the gain it needs
// lies outside the range allowed (a sensor too weak, the wrong gas) or there is no signal.
//
// Every change acts at the moment of the last advanceTo().
class SensorModel {
public:
    SensorModel(const SensorSettings& settings, Moment start);

    // Brings the sensor to now: its response, the drift's steps for each whole second since the
    // start, a new noise sample. A moment not after the last changes nothing.
    void advanceTo(Moment now);

    double gas() const { return gas_; }
    double sensorValue() const { return sensor_; }
    double signal() const;
    // The reading without noise, whether stuck or not.
    double calibrated() const;
    // What the detector reports.
    double reading() const;

    // The gas at the sensor; the sensor follows with its response.
    void setGas(double gas);
    // The gas and the sensor at once, without a response.
    void setConcentration(double value);
    void setT90(double seconds);
    double t90() const { return t90_; }
    // The t90 in effect: multiplied while slow.
    double effectiveT90() const;
    void setSlow(bool slow);
    void setSensitivity(double sensitivity) { sensitivity_ = sensitivity; }
    double sensitivity() const { return sensitivity_; }
    void setZeroOffset(double offset) { zeroOffset_ = offset; }
    double zeroOffset() const { return zeroOffset_; }
    void setNoise(double deviation);
    double noise() const { return noise_; }
    // The reading stays what it is now until released.
    void setStuck(bool stuck);

    double gain() const { return gain_; }
    double gainLow() const { return gainLow_; }
    double gainHigh() const { return gainHigh_; }
    double drift() const { return drift_; }

    void correctZero(double reference);
    SpanCorrection correctSpan(double reference);

private:
    double gas_;
    double sensor_;
    double t90_;
    double slowFactor_;
    bool slow_ = false;
    double sensitivity_;
    double zeroOffset_;
    double gain_ = 1.0;
    double gainLow_;
    double gainHigh_;
    double noise_;
    double noiseSample_ = 0.0;
    double driftPerSecond_;
    double drift_ = 0.0;
    long long driftSteps_ = 0;
    std::optional<double> stuckAt_;
    std::mt19937 driftRandom_;
    std::mt19937 noiseRandom_;
    Moment start_;
    Moment last_;
};

} // namespace olvenor::sim
