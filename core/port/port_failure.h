#pragma once

#include <QString>

#include <stdexcept>

namespace olvenor {

// A failure of the port: the failing step's message, then " (win error code: N)" with the
// operating system's own error code.
class ComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The steps a port's failure names, as the operator's manuals know them.
inline constexpr char kOpenFailed[] = "Unable to open com port";
inline constexpr char kSetCommStateFailed[] = "SetCommState function failed";
inline constexpr char kSetCommTimeoutsFailed[] = "SetCommTimeouts failed";
inline constexpr char kPurgeCommFailed[] = "PurgeComm function failed";
inline constexpr char kWriteFailed[] = "WriteFile function failed";
inline constexpr char kReadFailed[] = "ReadFile function failed";

inline QString PortMessage(const char* step, int code)
{
    return QStringLiteral("%1 (win error code: %2)").arg(QLatin1String(step)).arg(code);
}

[[noreturn]] inline void FailPort(const char* step, int code)
{
    throw ComPortError(PortMessage(step, code).toStdString());
}

} // namespace olvenor
