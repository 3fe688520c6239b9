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

// What the operator can do about a port's failure, in Russian, naming the port and its device:
// the device missing, access refused (the dialout group), held by another program, gone, the
// line settings refused. step is one of the steps above, code the system's error code.
QString PortFailureAdvice(const char* step, int code, const QString& portName,
                          const QString& device);

// message as the operator reads it: a message of one line that is a port step's (PortMessage's
// form) gains PortFailureAdvice as its second line; anything else (a message that explains
// itself already, a failure of another kind) is returned as it is.
QString WithPortAdvice(const QString& message, const QString& portName, const QString& device);

} // namespace olvenor
