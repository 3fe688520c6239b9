#pragma once

#include "core/port/line_output.h"
#include "core/port/port_failure.h"
#include "core/port/port_map.h"
#include "core/port/port_settings.h"
#include "core/port/port_tap.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace olvenor {

class LineTransport;
class ReceiveOnlyTransport;

// The serial port: settings, open and close, writes, reads that never wait and a receive event
// on the owning thread. Qt Core and Qt SerialPort only: the settings dialog is the window's.
//
// A port name may stand for a serial server in raw TCP mode ("tcp://HOST:PORT", see PortMap):
// the frames go over the TCP stream as they are, and the line settings are the server's, so they
// are kept here but applied to nothing. Either is one LineTransport (line_transport.h), which
// the port opens, writes, reads and closes alike. The connection, on Qt Network, comes from a
// module loaded when a port first names a server (serial_server_loader.h); a module that cannot be
// loaded fails the attempt as a server that cannot be reached does. Such a port opens
// asynchronously: OpenPort starts connecting and returns, PortOpen stays false (nothing can be
// written) until Opened is emitted; an attempt that fails within its time limit is reported through
// PortLost, once, as a lost connection is.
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
    // Queues the bytes for the line and returns at once, never waiting for the line: they go out
    // as the line takes them. WriteLeft follows once their last byte has left the port (the
    // device's output queue has emptied; for a serial server, the server has acknowledged
    // them), or WriteFailed when they have not all left within the write allowance (the
    // settings' milliseconds per byte times the count, plus their constant, from this call):
    // a failed write, never taken as written, whose bytes still queued are dropped, in the
    // device's queue too, so that none goes out later. A serial server's connection is then
    // dropped with what it held and made again; the port is closed until it is back (Opened).
    // Bytes queued while earlier ones are on their way join them, and one report answers for
    // all. Throws ComPortError, queueing nothing, on a closed port or one that refuses the
    // bytes at once.
    void QueueWrite(const std::uint8_t* data, std::int64_t count);
    // Bytes queued that have neither left nor failed yet.
    bool WritePending() const;
    // Returns at once with at most count bytes already received, possibly none.
    std::int64_t ReadBytes(std::uint8_t* data, std::int64_t count);
    // Drops what was received and not read yet (a reply that came too late, noise), so that
    // the next reply starts clean. Nothing on a closed port.
    void DiscardReceived();
    // The next count bytes are wanted together: BytesArrived may wait until they are all in (a
    // serial device's read minimum; a serial server ignores it). 0 ends that, and what came
    // short of it is reported before the call returns. Nothing on a closed port.
    void AwaitTogether(std::int64_t count);

    // Where the bytes written and read are told as well (the line traffic); null: nowhere. Not
    // owned. A byte written is told once the system has taken it.
    void SetTap(PortTap* tap);

    const PortSettings& Settings() const;
    // The device the port is open on; empty while closed.
    const QString& Device() const { return device_; }
    // The device each port name stands for (the settings dialog shows it).
    const PortMap& Devices() const { return map_; }
    // Gives the name another device (PortMap::SetDevice); a port open on that name, or being
    // connected, is closed and opened again on it. Throws ComPortError for a device the map
    // refuses.
    void SetDevice(const QString& portName, const QString& device);

    // Receiving alone, to listen to a line another master drives: an open port is closed and
    // opened again on its device read-only (ReceiveOnlyTransport), and opens so from now on;
    // QueueWrite refuses every byte before it reaches the transport, which refuses them too.
    // Off again, an open port is closed and opened as it was. Throws ComPortError when the
    // port cannot be opened so (a serial server: a TCP stream cannot be made one-way); the mode
    // is on all the same and the port closed.
    void SetReceiveOnly(bool on);
    bool ReceiveOnly() const { return receiveOnly_; }
    // Bytes a write was asked to send while receiving alone and refused (never, unless
    // something tried), counted for the port's life.
    std::int64_t WritesRefused() const;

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
    // from the event loop; a loss that a QueueWrite runs into is reported by the error it throws
    // instead, so that no loss is reported twice.
    void PortLost(const QString& message);
    // The bytes queued have left the port.
    void WriteLeft();
    // The bytes queued could not leave the port, and none of them will. message says why, for
    // the operator; it is empty when the port was closed, or lost and PortLost reports it.
    void WriteFailed(const QString& message);

private:
    void ApplyLineSettings();
    void ReleaseDevice();
    void ReceiveReady();
    void TransportOpened();
    void TransportFailed(const QString& why);
    QString LossReport(const QString& why) const;
    void MarkLost(const QString& report);
    void WriteTimedOut();
    void WriteRefused(int error);
    void AbandonWrite();

    PortMap map_;
    PortSettings settings_;
    LineTransport* serialDevice_;    // a serial device
    LineTransport* serialServer_;    // a serial server (its connection made when first used)
    ReceiveOnlyTransport* receiver_; // a serial device opened for receiving alone
    LineTransport* line_ = nullptr;  // the one open, or being opened
    LineOutput* output_;
    std::uint64_t writes_ = 0; // queued so far, so a late report of a dropped write can tell
    QString device_;           // the device path while open
    PortTap* tap_ = nullptr;
    bool open_ = false;
    bool receiveOnly_ = false;
    std::int64_t writesRefused_ = 0; // by QueueWrite while receiving alone
};

} // namespace olvenor
