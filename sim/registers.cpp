/*
 * Serves register reads from a Detector's present state and turns a write of the setting block
 * into a call on that Detector. A read is put together one register at a time, with forced values
 * taking the place of the model's, and fails as a whole if one register is not in the map. A write
 * passes the shape check, then the digit check, and only then is its sub-code acted on, so a
 * malformed request leaves the detector untouched.
 */
#include "sim/registers.h"

#include "protocol/bcd_value.h"
#include "protocol/request_frame.h"
#include "protocol/value_text.h"
#include "sim/number_text.h"

#include <algorithm>
#include <cmath>

namespace olvenor::sim {

namespace {

// The detector's register map, its own and not taken from the tool: a tool that reads the
// wrong registers gets an exception here.
struct RegisterBlock {
    std::uint16_t first;
    std::uint16_t count;
};
constexpr RegisterBlock kConcentration{0x00, 2};
constexpr RegisterBlock kThresholds{0x02, 4};
constexpr RegisterBlock kStatus{0x23, 1};
constexpr RegisterBlock kChecksum{0x35, 2};

// What a write of the setting block sets, by its sub-code.
enum SubCode : unsigned {
    kZeroCorrection = 1,
    kSpanCorrection = 2,
    kThreshold1 = 3,
    kThreshold2 = 4,
    kNewAddress = 5,
};

// The sum is computed as int, so it cannot wrap at 16 bits.
bool Holds(const RegisterBlock& block, std::uint16_t reg)
{
    return reg >= block.first && reg < block.first + block.count;
}

std::optional<std::array<std::uint8_t, 2>>
Register(const Detector& detector, const ValueOverrides& overrides, std::uint16_t reg)
{
    // A four-byte value spans two registers: index 0 gives bytes 0 and 1, index 1 gives bytes 2
    // and 3.
    const auto half = [](const std::array<std::uint8_t, 4>& value, int index) {
        return std::array<std::uint8_t, 2>{value[2 * index], value[2 * index + 1]};
    };

    if (Holds(kConcentration, reg)) {
        const auto value = overrides.concentration.value_or(Reported(detector.reading()).bytes);
        return half(value, reg - kConcentration.first);
    }
    if (Holds(kThresholds, reg)) {
        // Register 0x04 has index 2, which selects threshold 2 and, by index % 2, its first half.
        const int index = reg - kThresholds.first; // two registers per threshold
        const double value = index < 2 ? detector.threshold1() : detector.threshold2();
        return half(Reported(value).bytes, index % 2);
    }
    if (Holds(kStatus, reg))
        return std::array<std::uint8_t, 2>{0, overrides.status.value_or(detector.statusBits())};
    if (Holds(kChecksum, reg))
        return half(detector.checksum(), reg - kChecksum.first);
    return std::nullopt;
}

// The first byte holds no digits and is skipped. In the others each half must be 0 to 9: 0x39
// passes, 0x3A does not.
bool DigitsAreDecimal(const BcdValue& value)
{
    return std::all_of(value.bytes.begin() + 1, value.bytes.end(),
                       [](std::uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; });
}

} // namespace

std::optional<std::vector<std::uint8_t>> ReadRegisters(const Detector& detector,
                                                       const ValueOverrides& overrides,
                                                       std::uint16_t first, std::uint16_t count)
{
    // The sum is taken in 32 bits; in 16 bits 0xFFFF + 2 would wrap to 1 and pass.
    if (std::uint32_t{first} + count > 0x10000)
        return std::nullopt; // past the last register number
    std::vector<std::uint8_t> bytes;
    // A 16-bit counter could never reach an end of 0x10000. A count of 0 skips the loop and gives
    // an empty vector, not nullopt.
    for (std::uint32_t reg = first; reg < std::uint32_t{first} + count; ++reg) {
        const auto value = Register(detector, overrides, static_cast<std::uint16_t>(reg));
        if (!value)
            return std::nullopt;
        bytes.insert(bytes.end(), value->begin(), value->end());
    }
    return bytes;
}

SettingResult WriteSetting(Detector& detector, std::uint16_t first,
                           std::span<const std::uint8_t> data)
{
    // The exact size also keeps the copy below within the BCD bytes.
    if (first != kSettingRegister || data.size() != 2u * kSettingRegisterCount)
        return {SettingOutcome::NotTheSettingBlock, "запись не в регистры уставки"};

    // High byte first: 0x00 0x03 is 3, while 0x01 0x03 is 259 and matches no sub-code.
    const unsigned subCode = unsigned{data[0]} << 8 | data[1];
    BcdValue bcd;
    std::copy(data.begin() + 2, data.end(), bcd.bytes.begin());
    // Six decimal digits at most, so the decoding cannot overflow.
    if (!DigitsAreDecimal(bcd))
        return {SettingOutcome::BadValue, "в значении цифра больше 9"};
    const double value = BcdToFloat(bcd);
    const std::string text = ValueToText(value, ",");

    if (subCode == kZeroCorrection) {
        // The correction comes first because the text reports the zero offset that results from
        // it.
        detector.correctZero(value);
        return {SettingOutcome::Done, "корректировка нуля: показание " + text + ", смещение нуля " +
                                          NumberText(detector.sensor().zeroOffset(), 4)};
    }
    if (subCode == kSpanCorrection) {
        const SpanCorrection span = detector.correctSpan(value);
        const SensorModel& sensor = detector.sensor();
        // A gain that is not finite is sorted out first, since the next refusal prints the gain
        // beside its permitted range.
        if (!span.done && !std::isfinite(span.gain))
            return {SettingOutcome::Refused,
                    "корректировка чувствительности невозможна: сигнала датчика нет (показание " +
                        NumberText(detector.reading(), 4) + ")"};
        if (!span.done)
            return {SettingOutcome::Refused,
                    "корректировка чувствительности отклонена: нужен коэффициент " +
                        NumberText(span.gain, 4) + ", допустимо " + NumberText(sensor.gainLow()) +
                        ".." + NumberText(sensor.gainHigh())};
        return {SettingOutcome::Done, "корректировка чувствительности: показание " + text +
                                          ", коэффициент " + NumberText(span.gain, 4)};
    }
    if (subCode == kThreshold1) {
        detector.setThreshold1(value);
        return {SettingOutcome::Done, "порог 1 = " + text};
    }
    if (subCode == kThreshold2) {
        detector.setThreshold2(value);
        return {SettingOutcome::Done, "порог 2 = " + text};
    }
    if (subCode == kNewAddress) {
        if (!detector.setAddress(value))
            return {SettingOutcome::BadValue, "адрес " + text + " вне 1..247"};
        // A separate outcome from Done lets the caller tell that the detector now has another
        // address.
        return {SettingOutcome::AddressChanged, "новый адрес " + text};
    }
    return {SettingOutcome::UnknownSubCode, "неизвестный подкод " + std::to_string(subCode)};
}

} // namespace olvenor::sim
