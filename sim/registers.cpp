#include "sim/registers.h"

#include "protocol/bcd_value.h"
#include "protocol/requests.h"
#include "protocol/value_text.h"

#include <algorithm>

namespace olvenor::sim {

namespace {

// The register layout is the one the tool's request catalogue reads and writes.
RequestSpec RequestOf(RequestKindCode kind)
{
    return *FindRequest(kind);
}

bool Holds(const RequestSpec& read, std::uint16_t reg)
{
    return reg >= read.firstRegister && reg < read.firstRegister + read.registerCount;
}

// Six digits cannot carry a million; a reading beyond that is shown at the limit.
BcdValue Encode(double value)
{
    constexpr double kLimit = 999999.0;
    return FloatToBcd(std::clamp(value, -kLimit, kLimit));
}

std::optional<std::array<std::uint8_t, 2>> Register(const Detector& detector,
                                                    const ValueOverrides& overrides,
                                                    std::uint16_t reg)
{
    const auto half = [](const std::array<std::uint8_t, 4>& value, int index) {
        return std::array<std::uint8_t, 2>{value[2 * index], value[2 * index + 1]};
    };

    const RequestSpec data = RequestOf(rkData);
    if (Holds(data, reg)) {
        const auto value = overrides.concentration.value_or(Encode(detector.reading()).bytes);
        return half(value, reg - data.firstRegister);
    }
    const RequestSpec thresholds = RequestOf(rkThresholds);
    if (Holds(thresholds, reg)) {
        const int index = reg - thresholds.firstRegister; // two registers per threshold
        const double value = index < 2 ? detector.threshold1() : detector.threshold2();
        return half(Encode(value).bytes, index % 2);
    }
    const RequestSpec status = RequestOf(rkStatus);
    if (Holds(status, reg))
        return std::array<std::uint8_t, 2>{0, overrides.status.value_or(detector.statusBits())};
    const RequestSpec checksum = RequestOf(rkChecksum);
    if (Holds(checksum, reg))
        return half(detector.checksum(), reg - checksum.firstRegister);
    return std::nullopt;
}

bool DigitsAreDecimal(const BcdValue& value)
{
    return std::all_of(value.bytes.begin() + 1, value.bytes.end(), [](std::uint8_t byte) {
        return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
    });
}

} // namespace

std::optional<std::vector<std::uint8_t>> ReadRegisters(const Detector& detector,
                                                       const ValueOverrides& overrides,
                                                       std::uint16_t first, std::uint16_t count)
{
    if (std::uint32_t{first} + count > 0x10000)
        return std::nullopt; // past the last register number
    std::vector<std::uint8_t> bytes;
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
    const RequestSpec block = RequestOf(rkZero);
    if (first != block.firstRegister || data.size() != 2u * block.registerCount)
        return {SettingOutcome::NotTheSettingBlock, "запись не в регистры уставки"};

    const unsigned subCode = unsigned{data[0]} << 8 | data[1];
    BcdValue bcd;
    std::copy(data.begin() + 2, data.end(), bcd.bytes.begin());
    // Six decimal digits at most, so the decoding cannot overflow.
    if (!DigitsAreDecimal(bcd))
        return {SettingOutcome::BadValue, "в значении цифра больше 9"};
    const double value = BcdToFloat(bcd);
    const std::string text = ValueToText(value, ",");

    if (subCode == RequestOf(rkZero).subCode) {
        detector.correctZero(value);
        return {SettingOutcome::Done, "корректировка нуля: показание " + text};
    }
    if (subCode == RequestOf(rkSpan).subCode) {
        if (!detector.correctSpan(value))
            return {SettingOutcome::Refused,
                    "корректировка чувствительности невозможна при показании " +
                        ValueToText(detector.reading(), ",")};
        return {SettingOutcome::Done, "корректировка чувствительности: показание " + text};
    }
    if (subCode == RequestOf(rkThreshold1).subCode) {
        detector.setThreshold1(value);
        return {SettingOutcome::Done, "порог 1 = " + text};
    }
    if (subCode == RequestOf(rkThreshold2).subCode) {
        detector.setThreshold2(value);
        return {SettingOutcome::Done, "порог 2 = " + text};
    }
    if (subCode == RequestOf(rkAddress).subCode) {
        if (!detector.setAddress(value))
            return {SettingOutcome::BadValue, "адрес " + text + " вне 1..247"};
        return {SettingOutcome::AddressChanged, "новый адрес " + text};
    }
    return {SettingOutcome::UnknownSubCode, "неизвестный подкод " + std::to_string(subCode)};
}

} // namespace olvenor::sim
