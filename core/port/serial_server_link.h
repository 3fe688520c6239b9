#pragma once

#include "core/port/line_output.h"
#include "core/port/serial_server_address.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

namespace olvenor {

// A raw TCP connection to a serial server as the port knows it: the bytes of the line, both ways.
// Its implementation, on Qt Network, lives in a module the program loads when a port first names
// a serial server (serial_server_loader.h), so that neither is loaded at start.
class SerialServerLink : public QObject, public LineOutput::Channel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectLimit{3000};

    using QObject::QObject;

    // Starts connecting; Connected or Failed follows from the event loop. A connection being
    // made or made already is dropped first, without a report.
    virtual void Connect(const SerialServerAddress& address,
                         std::chrono::milliseconds limit = kConnectLimit) = 0;
    // Drops the connection, or the attempt, without a report.
    virtual void Close() = 0;

    virtual bool Connecting() const = 0;
    virtual bool Established() const = 0;

    // At most count bytes already received, possibly none.
    virtual std::int64_t Read(std::uint8_t* data, std::int64_t count) = 0;
    virtual std::int64_t Waiting() const = 0;
    virtual void DiscardReceived() = 0;

signals:
    void Connected();
    // The attempt did not succeed within its time, or the connection ended: once per Connect,
    // with why, for the operator.
    void Failed(const QString& why);
    void BytesArrived();
};

// The module's one entry point, by this name: a new connection, not connected, owned by parent.
using SerialServerLinkFactory = SerialServerLink* (*)(QObject* parent);
inline constexpr char kSerialServerLinkFactory[] = "olvenor_serial_server_link_create";

} // namespace olvenor
