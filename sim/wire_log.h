#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace olvenor::sim {

// One stderr line per frame, so a person can watch the line:
//   12:00:01.234 <- 01 03 00 00 00 02 C4 0B
//   12:00:01.236 -> 01 03 04 06 00 00 00 B3 33
// A note, when given, follows after two spaces in brackets; events of the simulator itself
// are written after "--", a command of the control channel after "<<" and its answer after ">>".
void LogReceived(std::span<const std::uint8_t> bytes, std::string_view note = {});
void LogSent(std::span<const std::uint8_t> bytes, std::string_view note = {});
void LogEvent(std::string_view text);
void LogCommand(std::string_view text);
void LogAnswer(std::string_view text);

// Lines are written by a thread of their own and never hold the caller: a reader of stderr who
// does not keep up loses lines past a bound (said in the log) instead of stopping the line.
// Waits until what is logged has been written, or the time is up.
void FlushLog(std::chrono::milliseconds within);

} // namespace olvenor::sim
