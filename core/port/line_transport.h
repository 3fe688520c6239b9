#pragma once

#include "core/port/line_output.h"
#include "core/port/port_settings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace olvenor {

// One way to the line, as the port uses it whatever is behind the name: a serial device, or a
// serial server over raw TCP. The port keeps the state an operator sees (open, lost, the
// messages); a transport only does the device's part, and every call returns at once.
class LineTransport : public QObject {
    Q_OBJECT
public:
    // Told the bytes a discard throws away, so that they are still the line's traffic.
    using Dropped = std::function<void(const std::uint8_t* data, std::int64_t count)>;

    using QObject::QObject;

    // Opens what path names with the settings: true when it is open on return (a device);
    // false while a connection is being made (a server), and Opened or Failed follows from the
    // event loop. Throws ComPortError with the operator's message when it cannot even start
    // (nothing is held then).
    virtual bool Open(const QString& path, const PortSettings& settings) = 0;
    // Lets go of the device or the connection at once, without a report.
    virtual void Close() = 0;
    // Drops what waits in the device's queues before a close: 0, or the system's error code.
    virtual int PurgeBeforeClose() = 0;
    // A connection is being made; nothing can be written meanwhile.
    virtual bool Connecting() const = 0;
    // The device as the operator knows it: its path, or the server's address.
    virtual QString Device() const = 0;

    // Applies speed, framing and flow control; throws ComPortError when the device refuses
    // them, leaving it as it was. A server's own settings hold: nothing is applied.
    virtual void ApplyLineSettings(const PortSettings& settings) = 0;
    // One character's time on the wire, or zero when the line's speed is not known here.
    virtual std::chrono::microseconds ByteTime(const PortSettings& settings) const = 0;

    // The system's side of the output, which the port's LineOutput writes through.
    virtual LineOutput::Channel& Output() = 0;
    // A write ran out of its allowance: the message's second line, for the operator. Returns
    // whether the transport makes its connection again (the port is closed until Opened).
    virtual QString WriteStalled(bool* remaking) = 0;

    // Bytes received and not read, and at most count of them; a negative count is a failure.
    virtual std::int64_t Waiting() const = 0;
    virtual std::int64_t Read(std::uint8_t* data, std::int64_t count) = 0;
    // Throws away what was received and not read, telling dropped what it was.
    virtual void DiscardReceived(const Dropped& dropped) = 0;
    // The next count bytes are wanted together (the rest of a reply of known length): the
    // transport may hold BytesArrived until they are all in. 0: bytes as they come, and what
    // came meanwhile is readable (and told) before the call returns. Nothing by default.
    virtual void AwaitTogether(std::int64_t /*count*/) {}

signals:
    // A connection being made is up.
    void Opened();
    void BytesArrived();
    // The device or the connection failed, or a connection could not be made: why, for the
    // operator (the port adds which port it was). Once per failure.
    void Failed(const QString& why);
};

} // namespace olvenor
