/*
 * Puts one frame of the line into words, remembering between calls only the request sent last: its
 * command and its first bytes. Describe is the way in: a sent frame is looked up in the command
 * table and remembered, and a received one uses up that memory and is judged against it by
 * MatchReply. A matching answer goes through the command row's decoder, while a frame that answers
 * nothing awaited is read by its own shape. Frames must therefore be given in line order, or a
 * reply is read as unasked.
 */
#include "engine/frame_meaning.h"

#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "engine/status_words.h"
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

// High byte first, as Modbus sends its registers: 01 2C reads as 300. Nothing is checked here, so
// callers test the frame's length before they ask for a word.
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

} // namespace

std::optional<Command> RequestCommand(std::span<const std::uint8_t> frame)
{
    for (const CommandRow& row : kCommands) {
        const RequestSpec& request = row.request;
        // The length comes first so that the terms after it index only bytes the frame has.
        if (frame.size() != RequestFrameLength(request) || frame[1] != request.function ||
            Word(frame, 2) != request.firstRegister || Word(frame, 4) != request.registerCount)
            continue;
        // The byte count must be two for each register, 6 for 3 registers. Writes alike in
        // everything else are told apart by the sub-code.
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
    // Uses only the leading bytes of packed, which must hold at least one whole BCD value.
    BcdValue value;
    std::copy_n(packed.begin(), value.bytes.size(), value.bytes.begin());
    try {
        // A failed conversion is told as raw hex, so one unreadable number does not lose the rest
        // of the frame's text.
        return ValueToText(BcdToFloat(value), separator_);
    } catch (const std::exception&) {
        return "не читается (" + Hex(packed.first(value.bytes.size())) + ")";
    }
}

// Goes from the most exact reading to the least: a command of the table, then a register range,
// then the bare function code. Needs two bytes at least; Describe lets through no fewer than four.
FrameMeaning FrameDescriber::DescribeRequest(std::span<const std::uint8_t> bytes) const
{
    const std::string address = AddressPrefix(bytes[0]);
    if (const std::optional<Command> command = RequestCommand(bytes)) {
        std::string text = address + std::string(CommandName(*command));
        // Nine bytes precede the value: address, function, first register (2), register count (2),
        // byte count, the zero byte and the sub-code.
        if (CarriesValue(RowOf(*command).request))
            text += " = " + Value(bytes.subspan(9, 4));
        return {text, command};
    }
    if (bytes.size() >= 6 &&
        (bytes[1] == kReadHoldingRegisters || bytes[1] == kWriteMultipleRegisters)) {
        const unsigned first = Word(bytes, 2);
        const unsigned count = Word(bytes, 4);
        // A count of 3 from register 40 is told as 40-42. A count of 0 takes the single-register
        // form, since first + count - 1 would fall before the first register.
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
    return "исключение " + ExceptionText(bytes[2]);
}

// A frame no request of ours asked for, read by its own shape: a request (by its length), or a
// reply to one.
FrameMeaning FrameDescriber::DescribeUnasked(std::span<const std::uint8_t> bytes) const
{
    const std::string address = AddressPrefix(bytes[0]);
    if (bytes[1] & kExceptionFlag)
        return {address + ExceptionMeaning(bytes), std::nullopt};
    // A reply carrying whole registers has an even byte count, so its length, count + 5, is odd
    // and cannot be confused with these eight bytes.
    const bool readRequest = bytes[1] == kReadHoldingRegisters && bytes.size() == 8;
    // Seven bytes of header and two of CRC surround the data, so 6 data bytes make a frame of 15.
    // The size test before it guards the read of bytes[6].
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
    // Both requests and shapes that fit nothing above end here, so an overheard request from the
    // table still gets its command.
    return DescribeRequest(bytes);
}

FrameMeaning FrameDescriber::DescribeReply(std::span<const std::uint8_t> bytes, FrameShape shape,
                                           std::optional<Command> awaited) const
{
    // Null when nothing is awaited. The verdict is then OtherRequest, which returns before the
    // decoder is reached through this pointer.
    const CommandRow* row = awaited ? &RowOf(*awaited) : nullptr;
    // The line's framer has judged the CRC over the frame it cut.
    const ReplyMatch match = row ? MatchReply(awaitedRequest_, bytes, ReceivedBytes::ClosedFrame)
                                 : ReplyMatch{ReplyVerdict::OtherRequest, 0, 0};
    // A bad CRC outranks the other verdicts: the byte that makes a damaged frame look foreign may
    // be the damaged one.
    if (shape == FrameShape::BadCrc || match.verdict == ReplyVerdict::BadCrc) {
        return {row ? "ответ с ошибкой CRC (" + std::string(CommandName(row->command)) + ")"
                    : std::string("кадр с ошибкой CRC"),
                awaited};
    }
    switch (match.verdict) {
    case ReplyVerdict::OtherRequest: {
        // Another master's frame, another detector's late reply, a detector out of turn.
        FrameMeaning meaning = DescribeUnasked(bytes);
        // The command stays the one the frame itself names, if any, not the awaited one, which
        // this frame did not answer.
        meaning.text = "кадр не на запрос: " + meaning.text;
        return meaning;
    }
    case ReplyVerdict::Exception:
        return {ExceptionMeaning(bytes), awaited};
    case ReplyVerdict::Incomplete:
        return {"ответ неожиданной длины: " + Number(unsigned(bytes.size())) + " байт вместо " +
                    Number(unsigned(match.length)),
                awaited};
    // BadCrc has already returned above, so only Answer goes on to the decoder.
    case ReplyVerdict::BadCrc:
    case ReplyVerdict::Answer:
        break;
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
                return "статус: " + std::string(StatusWord(reading.kind));
            } else {
                // Takes every reading type without a branch of its own, so a type added to the
                // variant is told as accepted until it gets one.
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
        // Four bytes are the least that hold an address, a function and a CRC. The functions
        // called below rely on this when they index the first three bytes.
        if (frame.shape == FrameShape::NoFrame || bytes.size() < 4) {
            awaited_.reset();
            return {"не кадр (" + count + " байт)", std::nullopt};
        }
        FrameMeaning meaning = DescribeRequest(bytes);
        // Only a whole request is awaited; after one with a bad CRC, whatever is received is read
        // as unasked.
        awaited_ = frame.shape == FrameShape::Whole ? meaning.command : std::nullopt;
        // Cleared first, because a frame of four or five bytes would otherwise leave the tail of
        // an earlier request behind it.
        awaitedRequest_.fill(0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), awaitedRequest_.size()),
                    awaitedRequest_.begin());
        if (frame.shape == FrameShape::BadCrc)
            meaning.text = "ошибка CRC: " + meaning.text;
        return meaning;
    }
    // Whatever is received ends the wait for the reply, as it does for the framer.
    const std::optional<Command> awaited = std::exchange(awaited_, std::nullopt);
    if (frame.shape == FrameShape::NoFrame || bytes.size() < 4) {
        // Only a piece shorter than the awaited reply counts as torn: were that length 9, 5 bytes
        // would be a torn reply and 9 unframed bytes no frame.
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
