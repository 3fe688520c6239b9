#pragma once

#include "sim/detector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvenor::sim {

// Register contents forced from the command line instead of the model's.
struct ValueOverrides {
    std::optional<std::array<std::uint8_t, 4>> concentration;
    std::optional<std::uint8_t> status;
    // Every request to the detector's own address is refused with this Modbus exception code.
    std::optional<std::uint8_t> refusal;
};

// The bytes of count holding registers from first on, each high byte first; nullopt when one
// of them holds nothing readable.
std::optional<std::vector<std::uint8_t>> ReadRegisters(const Detector& detector,
                                                       const ValueOverrides& overrides,
                                                       std::uint16_t first, std::uint16_t count);

enum class SettingOutcome {
    Done,
    AddressChanged,
    NotTheSettingBlock, // not exactly the sub-code and value registers
    UnknownSubCode,
    BadValue, // digits above 9, or an address that is not 1 to 247
    Refused,  // a span correction the sensor cannot take
};

struct SettingResult {
    SettingOutcome outcome;
    std::string description; // what was set or why not, for the line log
};

// A write of the setting block: the sub-code register, then the value in two registers.
SettingResult WriteSetting(Detector& detector, std::uint16_t first,
                           std::span<const std::uint8_t> data);

} // namespace olvenor::sim
