#pragma once

#include "serial/port_map.h"
#include "serial/port_settings.h"

#include <QObject>

#include <cstdint>
#include <stdexcept>

class QWidget;

namespace olvenor {

// A failure of the port: the failing step's message, then " (win error code: N)" with the
// operating system's own error code.
class ComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The serial port: settings, the settings dialog, open and close, one-byte writes, reads that
// never wait and a receive event on the owning thread.
class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(PortMap map, QObject* parent = nullptr);
    ~ComPort() override; // closes a port still open

    void ShowPortSettings(QWidget* parent); // modal; applies what the operator accepted
    bool PortOpen() const;
    void OpenPort();
    void ClosePort();
    std::int64_t WriteBytes(const std::uint8_t* data, std::int64_t count);
    std::int64_t ReadBytes(std::uint8_t* data, std::int64_t count);

    const PortSettings& Settings() const;
    const PortMap& Map() const;

signals:
    // Bytes have arrived; count is the number waiting.
    void RxChar(int count);
    // The device went away under an open port; the port is closed now. Emitted once per loss.
    void PortLost(const QString& message);
};

} // namespace olvenor
