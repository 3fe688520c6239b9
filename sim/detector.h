#pragma once

#include "protocol/bcd_value.h"
#include "sim/detector_fault.h"
#include "sim/sensor_model.h"

#include <array>
#include <cstdint>

namespace olvenor::sim {

struct DetectorSettings {
    int address = 1;
    SensorSettings sensor;
    double threshold1 = 7.0;
    double threshold2 = 11.0;
    std::array<std::uint8_t, 4> checksum{0x5C, 0x81, 0xE0, 0x37};
    DetectorFaults faults; // on from the start
};

inline constexpr int kMinSlaveAddress = 1;
inline constexpr int kMaxSlaveAddress = 247;

// A value as the detector sends it: six digits in packed decimal; a value beyond what they
// carry is sent at the limit.
BcdValue Reported(double value);

inline constexpr std::uint8_t kStatusThreshold1 = 0x01;
inline constexpr std::uint8_t kStatusThreshold2 = 0x02;
inline constexpr std::uint8_t kStatusBreak = 0x04;

// The detector behind its registers: the sensor with its calibration, the alarm thresholds,
// the network address and the faults switched on.
class Detector {
public:
    Detector(const DetectorSettings& settings, Moment start);

    void advanceTo(Moment now) { sensor_.advanceTo(now); }

    double reading() const { return sensor_.reading(); }
    // From the reading and the thresholds as the detector reports them.
    std::uint8_t statusBits() const;

    double threshold1() const { return threshold1_; }
    double threshold2() const { return threshold2_; }
    void setThreshold1(double value) { threshold1_ = value; }
    void setThreshold2(double value) { threshold2_ = value; }

    void correctZero(double reference) { sensor_.correctZero(reference); }
    SpanCorrection correctSpan(double reference) { return sensor_.correctSpan(reference); }

    int address() const { return address_; }
    // Takes a whole number from 1 to 247; false otherwise.
    bool setAddress(double value);

    const std::array<std::uint8_t, 4>& checksum() const { return checksum_; }

    bool fault(DetectorFault fault) const { return faults_.test(static_cast<std::size_t>(fault)); }
    void setFault(DetectorFault fault, bool on);
    const DetectorFaults& faults() const { return faults_; }

    SensorModel& sensor() { return sensor_; }
    const SensorModel& sensor() const { return sensor_; }

private:
    SensorModel sensor_;
    double threshold1_;
    double threshold2_;
    int address_;
    std::array<std::uint8_t, 4> checksum_;
    DetectorFaults faults_;
};

} // namespace olvenor::sim
