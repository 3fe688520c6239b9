#include "sim/wire_log.h"

#include "sim/hex_text.h"
#include "sim/number_text.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace olvenor::sim {

namespace {

std::string Timestamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

void WriteLine(std::string_view direction, std::string_view body, std::string_view note)
{
    std::string line = Timestamp();
    line += ' ';
    line += direction;
    line += ' ';
    line += body;
    if (!note.empty()) {
        line += "  (";
        line += note;
        line += ')';
    }
    line += '\n';
    // One write per line, so lines stay whole when stderr is shared.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void LogReceived(std::span<const std::uint8_t> bytes, std::string_view note)
{
    WriteLine("<-", HexText(bytes), note);
}

void LogSent(std::span<const std::uint8_t> bytes, std::string_view note)
{
    WriteLine("->", HexText(bytes), note);
}

void LogEvent(std::string_view text)
{
    WriteLine("--", text, {});
}

void LogCommand(std::string_view text)
{
    WriteLine("<<", Escaped(text), {});
}

void LogAnswer(std::string_view text)
{
    WriteLine(">>", text, {});
}

} // namespace olvenor::sim
