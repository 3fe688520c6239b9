#pragma once

#include "core/port_map.h"
#include "core/port_settings.h"
#include "core/port_tap.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

class QSerialPort;

namespace olvenor {

class SerialServerConnection;

namespace device_line {
class Claim;
}

// A failure of the port: the failing step's message, then " (win error code: N)" with the
// operating system's own error code.
class ComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The serial port: settings, open and close, writes, reads that never wait and a receive event
// on the owning thread. Qt Core, Qt SerialPort and Qt Network only: the settings dialog is the
// window's.
//
// A port name may stand for a serial server in raw TCP mode ("tcp://HOST:PORT", see PortMap):
// the frames go over the TCP stream as they are, and the line settings are the server's, so they
// are kept here but applied to nothing. Such a port opens asynchronously: OpenPort starts
// connecting and returns, PortOpen stays false (nothing can be written) until Opened is
// emitted; an attempt that fails within its time limit is reported through PortLost, once, as
// a lost connection is.
class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(PortMap map, QObject* parent = nullptr);
    ~ComPort() override; // closes a port still open

    bool PortOpen() const;
    // A serial server being connected; PortOpen is false meanwhile.
    bool Connecting() const;
    // The name stands for a serial server.
    bool OnSerialServer() const;
    void OpenPort();
    void ClosePort();
    // Returns when the bytes are handed to the device, or short when the write allowance (per
    // byte plus a constant) has run out; throws on failure.
    std::int64_t WriteBytes(const std::uint8_t* data, std::int64_t count);
    // Returns when all the bytes are handed to the device. A write that runs out of its
    // allowance first is a failure, never taken as written: it throws (the bytes handed over by
    // then are on their way), as does any other failure.
    void WriteAll(const std::uint8_t* data, std::int64_t count);
    // Returns at once with at most count bytes already received, possibly none.
    std::int64_t ReadBytes(std::uint8_t* data, std::int64_t count);
    // Drops what was received and not read yet (a reply that came too late, noise), so that
    // the next reply starts clean. Nothing on a closed port.
    void DiscardReceived();

    // Where the bytes written and read are told as well (the line traffic); null: nowhere. Not
    // owned.
    void SetTap(PortTap* tap) { tap_ = tap; }

    const PortSettings& Settings() const;
    // The device the port is open on; empty while closed.
    const QString& Device() const { return device_; }
    // The device each port name stands for (the settings dialog shows it).
    const PortMap& Devices() const { return map_; }
    // Gives the name another device (PortMap::SetDevice); a port open on that name, or being
    // connected, is closed and opened again on it. Throws ComPortError for a device the map
    // refuses.
    void SetDevice(const QString& portName, const QString& device);

    // Takes the settings an operator chose: the port name (closing and reopening an open port
    // on the new device), then speed, stop bits, data bits, parity and flow control, each
    // applied to an open port at once; a failing step throws and the choices after it are not
    // stored.
    void ApplyChoices(const PortSettings& chosen);

signals:
    // A port that opens asynchronously (a serial server) is open now.
    void Opened();
    // Bytes have arrived; count is the number waiting.
    void BytesArrived(int count);
    // The device went away under an open port; the port is closed now. Emitted once per loss,
    // from the event loop; a loss that a WriteBytes runs into is reported by the error it throws
    // instead, so that no loss is reported twice.
    void PortLost(const QString& message);

private:
    [[noreturn]] static void Fail(const char* step, int code);
    void ApplyLineSettings();
    void ReleaseDevice();
    void ReceiveReady();
    void SerialError(int error);
    void MarkLost(const QString& report);
    void ConnectToServer(const QString& path);
    void ServerFailed(const QString& why);

    PortMap map_;
    PortSettings settings_;
    QSerialPort* serial_;
    std::unique_ptr<device_line::Claim> claim_;
    SerialServerConnection* server_;
    bool onServer_ = false; // device_ is a serial server
    QString device_; // the device path while open
    PortTap* tap_ = nullptr;
    bool open_ = false;
};

} // namespace olvenor
