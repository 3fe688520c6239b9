/*
 * Looks up a command's table row; the name and refusal texts go through the same range-checked
 * lookup.
 */
#include "engine/commands.h"

#include "engine/exception_codes.h"

#include <stdexcept>
#include <string>

namespace olvenor {

const CommandRow& RowOf(Command command)
{
    const auto index = static_cast<std::size_t>(command);
    // With nine rows, 8 is the last valid index; a cast 9 throws.
    if (index >= kCommands.size())
        throw std::out_of_range("no command " + std::to_string(index));
    return kCommands[index];
}

std::string_view CommandName(Command command)
{
    return RowOf(command).names.name;
}

std::string RefusalLine(Command command, std::uint8_t exceptionCode)
{
    return std::string(RowOf(command).log.subject) + " - " + RefusalText(exceptionCode);
}

} // namespace olvenor
