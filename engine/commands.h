#pragma once

#include "engine/replies.h"
#include "protocol/request_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvenor {

// Everything the tool asks of the detector. The order is the table's below: pending commands
// are served in it, and the data poll, which the poll count sends, comes last.
enum class Command : std::uint8_t {
    AssignAddress,
    Checksum,
    ReadThresholds,
    Status,
    WriteThreshold1,
    WriteThreshold2,
    ZeroCorrection,
    SpanCorrection,
    DataPoll,
};

// Where a write takes its value from when it is sent.
enum class ValueSource : std::uint8_t {
    None,
    NetworkAddress, // the number in the address field: the address being assigned
    ZeroGas,
    SpanGas,
    Threshold1,
    Threshold2,
};

// The operator log's lines for a command's outcomes; an empty text logs nothing.
struct LogTexts {
    // What the lines call the operation: a refusal is logged as "<subject> - отказ датчика: 04
    // (отказ устройства)" (RefusalLine).
    std::string_view subject;
    std::string_view replied;  // a good reply
    std::string_view badReply; // a reply whose CRC is wrong
    std::string_view noReply;  // a time-out (for a command that counts link faults: one before
                               // the link counts as lost)
    std::string_view linkLost; // the time-out that makes the link count as lost
};

// What a command is called outside the operator log, whose lines name it in their own words.
struct CommandWording {
    std::string_view name; // in the traffic and the records: "запись порога 1"
    std::string_view asObject; // as the object of a message: "нет ответа на установку порога 1"
};

struct CommandRow {
    Command command;
    CommandWording names;
    RequestSpec request;
    ValueSource value;
    std::uint8_t replyLength; // CRC included
    ReplyDecoder decode;
    LogTexts log;
    // Its time-outs count against the link, shared with the other counting commands; the
    // fourth in a row logs linkLost and starts the count again.
    bool countsLinkFaults = false;
    // A good reply: the count starts again, the command that follows it is asked for, and the
    // exchange holds for a while.
    bool endsPollCycle = false;
    std::optional<Command> followUp;
    // Asked for, it stays asked for over the window's start-up (the corrections).
    bool keptAtReset = false;
};

namespace command_rows {

constexpr CommandRow Read(Command command, CommandWording names, std::uint16_t first,
                          std::uint16_t count, ReplyDecoder decode, LogTexts log)
{
    const RequestSpec request = ReadRequest(first, count);
    return {command,
            names,
            request,
            ValueSource::None,
            static_cast<std::uint8_t>(ReplyLength(request)),
            decode,
            log,
            false,
            false,
            std::nullopt,
            false};
}

constexpr CommandRow Write(Command command, CommandWording names, std::uint8_t subCode,
                           ValueSource value, LogTexts log, bool broadcast = false)
{
    const RequestSpec request = SettingWrite(subCode, broadcast);
    return {command,
            names,
            request,
            value,
            static_cast<std::uint8_t>(ReplyLength(request)),
            &DecodeAcknowledgement,
            log,
            false,
            false,
            std::nullopt,
            false};
}

constexpr CommandRow Counted(CommandRow row)
{
    row.countsLinkFaults = true;
    return row;
}

constexpr CommandRow KeptAtReset(CommandRow row)
{
    row.keptAtReset = true;
    return row;
}

constexpr CommandRow EndsPollCycle(CommandRow row, Command followUp)
{
    row.endsPollCycle = true;
    row.followUp = followUp;
    return row;
}

} // namespace command_rows

// One row per command; adding a command is a row here and, if its reply says something new, a
// reader in replies.h.
inline constexpr std::array kCommands{
    command_rows::Write(Command::AssignAddress, {"присвоение адреса", "присвоение адреса"}, 5,
                        ValueSource::NetworkAddress,
                        {"Присвоение адреса",
                         "Присвоение - ок",
                         "Присвоение адреса - ошибка",
                         "Присвоение адреса - ошибка  связи",
                         {}},
                        true),
    command_rows::Read(Command::Checksum, {"запрос контрольной суммы", "запрос контрольной суммы"},
                       0x35, 2, &DecodeChecksum,
                       {"Запрос конт. суммы",
                        "Запрос конт. суммы - ок ",
                        "Запрос конт. суммы - ошибка",
                        "Запрос конт. суммы - ошибка связи",
                        {}}),
    command_rows::Read(Command::ReadThresholds, {"запрос порогов", "запрос порогов"}, 0x02, 4,
                       &DecodeThresholds,
                       {"Запрос порогов",
                        "Запрос порогов - ок",
                        "Запрос порогов - ошибка ",
                        "Запрос порогов - ошибка  связи",
                        {}}),
    command_rows::Counted(command_rows::Read(Command::Status, {"запрос статуса", "запрос статуса"},
                                             0x23, 1, &DecodeStatus,
                                             {"Запрос статуса",
                                              {},
                                              "Запрос коэффициента - ошибка ",
                                              {},
                                              "Запрос статуса - ошибка  связи"})),
    command_rows::Write(Command::WriteThreshold1, {"запись порога 1", "установку порога 1"}, 3,
                        ValueSource::Threshold1,
                        {"Установка ПОРОГ1",
                         "Установка ПОРОГ1 - ок",
                         "Установка ПОРОГ1 - ошибка",
                         "Установка ПОРОГ1 - ошибка связи",
                         {}}),
    command_rows::Write(Command::WriteThreshold2, {"запись порога 2", "установку порога 2"}, 4,
                        ValueSource::Threshold2,
                        {"Установка ПОРОГ2",
                         "Установка ПОРОГ2 - ок",
                         "Установка ПОРОГ2 - ошибка",
                         "Установка ПОРОГ2 - ошибка  связи",
                         {}}),
    command_rows::KeptAtReset(command_rows::Write(Command::ZeroCorrection,
                                                  {"корректировка нуля", "корректировку нуля"}, 1,
                                                  ValueSource::ZeroGas,
                                                  {"Корректировка",
                                                   "Корректировка - ок",
                                                   "Корректировка - ошибка",
                                                   "Корректировка - ошибка связи",
                                                   {}})),
    command_rows::KeptAtReset(
        command_rows::Write(Command::SpanCorrection,
                            {"корректировка чувствительности", "корректировку чувствительности"}, 2,
                            ValueSource::SpanGas,
                            {"Корректировка",
                             "Корректировка - ок",
                             "Корректировка - ошибка",
                             "Корректировка - ошибка связи",
                             {}})),
    // Until the link counts as lost, a silent poll is reported as such, never as success.
    command_rows::EndsPollCycle(
        command_rows::Counted(command_rows::Read(
            Command::DataPoll, {"запрос данных", "запрос данных"}, 0x00, 2, &DecodeConcentration,
            {"Запрос данных", "Запрос данных - ок", "Запрос данных - ошибка ",
             "Запрос данных - нет ответа", "Запрос данных - ошибка связи"})),
        Command::Status),
};
inline constexpr std::size_t kCommandCount = kCommands.size();

constexpr bool TableInCommandOrder()
{
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (static_cast<std::size_t>(kCommands[i].command) != i)
            return false;
    return true;
}
static_assert(TableInCommandOrder(), "a command's row sits at the command's own index");
static_assert(kCommands.back().command == Command::DataPoll, "the data poll is served last");

// The command's row; throws std::out_of_range for a value that names no command.
const CommandRow& RowOf(Command command);

// The command's name in the traffic and the records: "запрос данных", "запись порога 1"...
std::string_view CommandName(Command command);

// The operator log's line for the detector's refusal of the command: "Корректировка - отказ
// датчика: 04 (отказ устройства)".
std::string RefusalLine(Command command, std::uint8_t exceptionCode);

} // namespace olvenor
