#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace olvenor {

// Which serial device each of the names "COM1" to "COM8" stands for.
//
// A name given a device with `--port COMn=DEVICE` always stands for that device. Any other name
// follows the automatic rule, looked up afresh each time (an adapter plugged in after start-up is
// found): the USB serial adapters, /dev/ttyUSB0, /dev/ttyUSB1, ... by number and then
// /dev/ttyACM0, /dev/ttyACM1, ..., are COM1, COM2, ... in that order; a COMn beyond them is the
// built-in port /dev/ttyS(n-1). So a single USB-RS485 adapter is COM1 with no option at all.
class PortMap {
public:
    static constexpr int kPortCount = 8;

    PortMap();
    // The automatic rule over another folder than /dev (tests).
    explicit PortMap(QString deviceDir);

    // "COM1" to "COM8", in order.
    static QStringList PortNames();

    // Gives a name its own device. A device that is not an absolute path is taken under /dev
    // ("ttyUSB0" is "/dev/ttyUSB0"); "tcp://HOST:PORT" is a serial server in raw TCP mode, taken
    // only when it is well-formed (ParseSerialServerAddress). Returns false, with a message, for
    // an unknown name, an empty device or a malformed server address.
    bool SetDevice(const QString& portName, const QString& device, QString* error);

    // The device the name stands for now; empty for a name outside COM1 to COM8.
    QString DevicePath(const QString& portName) const;
    // A USB adapter's stable name: the link under serial/by-id/ in the device folder that leads
    // to the same device as path (the kernel's udev rules make one per adapter, named after its
    // maker, model and serial number, whichever socket it is in); empty when there is none. A
    // name mapped to that link keeps its adapter when the adapter moves to another socket.
    QString StableName(const QString& path) const;
    bool IsExplicit(const QString& portName) const;

private:
    QString deviceDir_;
    QMap<int, QString> explicit_; // port number 1..8 -> device
};

// Reads one value of the window's option "--port COMn=DEVICE" into the map. Returns false, with
// the message the program prints, for a malformed value, a name given a device before or a
// device SetDevice refuses.
bool TakePortOption(PortMap& map, const QString& value, QString* error);

} // namespace olvenor
