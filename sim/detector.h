#pragma once

#include "protocol/bcd_value.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

namespace olvenor::sim {

struct DetectorSettings {
    int address = 1;
    double concentration = 0.0;  // % НКПР at the sensor when the simulation starts
    double driftPerSecond = 0.0; // largest random step of the gas per second; 0 holds it still
    double threshold1 = 7.0;
    double threshold2 = 11.0;
    std::array<std::uint8_t, 4> checksum{0x5C, 0x81, 0xE0, 0x37};
    bool sensorBreak = false;
    std::uint32_t seed = 1;
};

inline constexpr int kMinSlaveAddress = 1;
inline constexpr int kMaxSlaveAddress = 247;

// A value as the detector sends it: six digits in packed decimal; a value beyond what they
// carry is sent at the limit.
BcdValue Reported(double value);

inline constexpr std::uint8_t kStatusThreshold1 = 0x01;
inline constexpr std::uint8_t kStatusThreshold2 = 0x02;
inline constexpr std::uint8_t kStatusBreak = 0x04;

// The physical side of the detector: the gas at the sensor, the calibration that turns it into
// the reading, the alarm thresholds and the network address.
class Detector {
public:
    using Clock = std::chrono::steady_clock;

    Detector(const DetectorSettings& settings, Clock::time_point start);

    // Lets the gas drift up to now, one random step per whole second.
    void advanceTo(Clock::time_point now);

    // What the detector reports: sensitivity × (gas − zero point).
    double reading() const;
    std::uint8_t statusBits() const;

    double threshold1() const { return threshold1_; }
    double threshold2() const { return threshold2_; }
    void setThreshold1(double value) { threshold1_ = value; }
    void setThreshold2(double value) { threshold2_ = value; }

    // The current reading becomes the reference value.
    void correctZero(double reference);
    // The current reading is scaled to the calibration value. Refused (false) when the reading
    // is 0 or the sensitivity would not be a positive number a double holds: no reading could
    // come of that.
    bool correctSpan(double calibrationValue);

    int address() const { return address_; }
    // Takes a whole number from 1 to 247; false otherwise.
    bool setAddress(double value);

    const std::array<std::uint8_t, 4>& checksum() const { return checksum_; }

private:
    double gas_;
    double gasLow_;
    double gasHigh_;
    double driftPerSecond_;
    double zeroPoint_ = 0.0;
    double sensitivity_ = 1.0;
    double threshold1_;
    double threshold2_;
    int address_;
    std::array<std::uint8_t, 4> checksum_;
    bool sensorBreak_;
    std::mt19937 random_;
    Clock::time_point lastStep_;
};

} // namespace olvenor::sim
