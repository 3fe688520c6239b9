#pragma once

#include "engine/commands.h"
#include "protocol/line_framer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace olvenor {

// The command whose request frame this is, by the command table's requests; nothing for any
// other frame. The address byte is not looked at.
std::optional<Command> RequestCommand(std::span<const std::uint8_t> frame);

struct FrameMeaning {
    std::string text; // "адрес 1: запрос данных", "ответ: 8,4 %НКПР"...
    std::optional<Command> command; // the command the frame asks for or answers
};

// Reads the frames of the line in the detector's words, with the command table's requests and
// reply readers: a reply is read as the answer to the request sent before it when MatchReply
// takes it for that request's (engine/reply_match.h). Numbers are
// written with the decimal separator given (UTF-8). Any bytes at all are read without throwing.
class FrameDescriber {
public:
    explicit FrameDescriber(std::string decimalSeparator);

    FrameMeaning Describe(const LineFrame& frame);
    // "исключение 02: нет регистра", for an exception frame.
    static std::string ExceptionMeaning(std::span<const std::uint8_t> bytes);

private:
    FrameMeaning DescribeRequest(std::span<const std::uint8_t> bytes) const;
    FrameMeaning DescribeReply(std::span<const std::uint8_t> bytes, FrameShape shape,
                               std::optional<Command> awaited) const;
    FrameMeaning DescribeUnasked(std::span<const std::uint8_t> bytes) const;
    std::string Value(std::span<const std::uint8_t> packed) const;

    std::string separator_;
    std::optional<Command> awaited_; // the request sent last, until its reply or the next one
    std::array<std::uint8_t, 6> awaitedRequest_{}; // its first bytes: all a reply answers to
};

} // namespace olvenor
