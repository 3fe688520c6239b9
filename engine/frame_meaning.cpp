#include "engine/frame_meaning.h"

#include "protocol/bcd_value.h"
#include "protocol/request_frame.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace olvenor {

namespace {

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        text += two;
    }
    return text;
}

std::string Number(unsigned value)
{
    return std::to_string(value);
}

std::string AddressPrefix(std::uint8_t address)
{
    return address == 0 ? "адрес 0 (всем): " : "адрес " + Number(address) + ": ";
}

std::string_view ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "нет функции";
    case 2:
        return "нет регистра";
    case 3:
        return "недопустимое значение";
    case 4:
        return "отказ устройства";
    case 5:
        return "принято, выполняется";
    case 6:
        return "устройство занято";
    default:
        return "неизвестный код";
    }
}

std::string_view StatusText(StatusKind kind)
{
    switch (kind) {
    case StatusKind::SensorBreak:
        return "Обрыв";
    case StatusKind::Threshold2Exceeded:
        return "Превышен ПОРОГ 2";
    case StatusKind::Threshold1Exceeded:
        return "Превышен ПОРОГ 1";
    case StatusKind::Normal:
        break;
    }
    return "НОРМА";
}

} // namespace

std::string_view CommandName(Command command)
{
    switch (command) {
    case Command::AssignAddress:
        return "присвоение адреса";
    case Command::Checksum:
        return "запрос контрольной суммы";
    case Command::ReadThresholds:
        return "запрос порогов";
    case Command::Status:
        return "запрос статуса";
    case Command::WriteThreshold1:
        return "запись порога 1";
    case Command::WriteThreshold2:
        return "запись порога 2";
    case Command::ZeroCorrection:
        return "корректировка нуля";
    case Command::SpanCorrection:
        return "корректировка чувствительности";
    case Command::DataPoll:
        return "запрос данных";
    }
    return "команда";
}

std::optional<Command> RequestCommand(std::span<const std::uint8_t> frame)
{
    for (const CommandRow& row : kCommands) {
        const RequestSpec& request = row.request;
        if (frame.size() != RequestFrameLength(request) || frame[1] != request.function ||
            Word(frame, 2) != request.firstRegister || Word(frame, 4) != request.registerCount)
            continue;
        if (CarriesValue(request) &&
            (frame[6] != 2 * request.registerCount || frame[7] != 0 || frame[8] != request.subCode))
            continue;
        return row.command;
    }
    return std::nullopt;
}

FrameDescriber::FrameDescriber(std::string decimalSeparator)
    : separator_(std::move(decimalSeparator))
{
}

std::string FrameDescriber::Value(std::span<const std::uint8_t> packed) const
{
    BcdValue value;
    std::copy_n(packed.begin(), value.bytes.size(), value.bytes.begin());
    try {
        return ValueToText(BcdToFloat(value), separator_);
    } catch (const std::exception&) {
        return "не читается (" + Hex(packed.first(value.bytes.size())) + ")";
    }
}

FrameMeaning FrameDescriber::DescribeRequest(std::span<const std::uint8_t> bytes) const
{
    const std::string address = AddressPrefix(bytes[0]);
    if (const std::optional<Command> command = RequestCommand(bytes)) {
        std::string text = address + std::string(CommandName(*command));
        if (CarriesValue(RowOf(*command).request))
            text += " = " + Value(bytes.subspan(9, 4));
        return {text, command};
    }
    if (bytes.size() >= 6 &&
        (bytes[1] == kReadHoldingRegisters || bytes[1] == kWriteMultipleRegisters)) {
        const unsigned first = Word(bytes, 2);
        const unsigned count = Word(bytes, 4);
        const std::string registers =
            count <= 1 ? "регистр " + Number(first)
                       : "регистры " + Number(first) + "-" + Number(first + count - 1);
        return {address + (bytes[1] == kReadHoldingRegisters ? "чтение, " : "запись, ") + registers,
                std::nullopt};
    }
    char function[3];
    std::snprintf(function, sizeof function, "%02X", bytes[1]);
    return {address + "функция " + function, std::nullopt};
}

std::string FrameDescriber::ExceptionMeaning(std::span<const std::uint8_t> bytes)
{
    char code[3];
    std::snprintf(code, sizeof code, "%02X", bytes[2]);
    return std::string("исключение ") + code + ": " + std::string(ExceptionText(bytes[2]));
}

// A frame no request of ours asked for, read by its own shape: a request (by its length), or a
// reply to one.
FrameMeaning FrameDescriber::DescribeUnasked(std::span<const std::uint8_t> bytes) const
{
    const std::string address = AddressPrefix(bytes[0]);
    if (bytes[1] & kExceptionFlag)
        return {address + ExceptionMeaning(bytes), std::nullopt};
    const bool readRequest = bytes[1] == kReadHoldingRegisters && bytes.size() == 8;
    const bool writeRequest = bytes[1] == kWriteMultipleRegisters && bytes.size() >= 9 &&
                              bytes.size() == 9 + std::size_t(bytes[6]);
    if (!readRequest && !writeRequest) {
        if (bytes[1] == kReadHoldingRegisters && bytes.size() == std::size_t(bytes[2]) + 5)
            return {address + "ответ на чтение, " + Number(bytes[2]) + " байт данных",
                    std::nullopt};
        if (bytes[1] == kWriteMultipleRegisters && bytes.size() == 8) {
            const unsigned first = Word(bytes, 2);
            const unsigned count = Word(bytes, 4);
            return {address + "ответ на запись, " +
                        (count <= 1
                             ? "регистр " + Number(first)
                             : "регистры " + Number(first) + "-" + Number(first + count - 1)),
                    std::nullopt};
        }
    }
    return DescribeRequest(bytes);
}

FrameMeaning FrameDescriber::DescribeReply(std::span<const std::uint8_t> bytes, FrameShape shape,
                                           std::optional<Command> awaited) const
{
    const CommandRow* row = awaited ? &RowOf(*awaited) : nullptr;
    if (shape == FrameShape::BadCrc) {
        return {row ? "ответ с ошибкой CRC (" + std::string(CommandName(row->command)) + ")"
                    : std::string("кадр с ошибкой CRC"),
                awaited};
    }
    // The answer to the request sent before it comes from the address asked (any, to address 0)
    // for the function asked, as the engine takes it; anything else is not that request's.
    const bool answers = row && (bytes[1] & ~kExceptionFlag) == row->request.function &&
                         (awaitedAddress_ == 0 || bytes[0] == awaitedAddress_);
    if (!answers) {
        // Another master's frame, another detector's late reply, a detector out of turn.
        FrameMeaning meaning = DescribeUnasked(bytes);
        meaning.text = "кадр не на запрос: " + meaning.text;
        return meaning;
    }
    if (bytes[1] & kExceptionFlag)
        return {ExceptionMeaning(bytes), awaited};
    if (bytes.size() != row->replyLength) {
        return {"ответ неожиданной длины: " + Number(unsigned(bytes.size())) + " байт вместо " +
                    Number(row->replyLength),
                awaited};
    }
    const DecodedReply reply = row->decode(bytes);
    std::string text = std::visit(
        [this](const auto& reading) -> std::string {
            using Reading = std::decay_t<decltype(reading)>;
            if constexpr (std::is_same_v<Reading, ConcentrationReading>) {
                return "ответ: " + Value(reading.concentration.bytes) + " %НКПР";
            } else if constexpr (std::is_same_v<Reading, ChecksumReading>) {
                return "ответ: контрольная сумма " + Hex(reading.bytes);
            } else if constexpr (std::is_same_v<Reading, ThresholdsReading>) {
                return "ответ: порог 1 = " + Value(reading.threshold1.bytes) +
                       ", порог 2 = " + Value(reading.threshold2.bytes);
            } else if constexpr (std::is_same_v<Reading, StatusReading>) {
                return "статус: " + std::string(StatusText(reading.kind));
            } else {
                return "ответ: принято";
            }
        },
        reply);
    return {std::move(text), awaited};
}

FrameMeaning FrameDescriber::Describe(const LineFrame& frame)
{
    const std::span<const std::uint8_t> bytes = frame.bytes;
    const std::string count = Number(unsigned(bytes.size()));
    if (frame.direction == LineDirection::Sent) {
        if (frame.shape == FrameShape::NoFrame || bytes.size() < 4) {
            awaited_.reset();
            return {"не кадр (" + count + " байт)", std::nullopt};
        }
        FrameMeaning meaning = DescribeRequest(bytes);
        awaited_ = frame.shape == FrameShape::Whole ? meaning.command : std::nullopt;
        awaitedAddress_ = bytes[0];
        if (frame.shape == FrameShape::BadCrc)
            meaning.text = "ошибка CRC: " + meaning.text;
        return meaning;
    }
    // Whatever is received ends the wait for the reply, as it does for the framer.
    const std::optional<Command> awaited = std::exchange(awaited_, std::nullopt);
    if (frame.shape == FrameShape::NoFrame || bytes.size() < 4) {
        if (awaited && bytes.size() < RowOf(*awaited).replyLength) {
            return {"обрывок ответа (" + count + " байт из " + Number(RowOf(*awaited).replyLength) +
                        ")",
                    awaited};
        }
        return {"не кадр (" + count + " байт)", std::nullopt};
    }
    return DescribeReply(bytes, frame.shape, awaited);
}

} // namespace olvenor
