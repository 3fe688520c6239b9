#pragma once

// ser2net as a child process: a serial server in raw TCP mode on 127.0.0.1 bridging a device
// (the simulator's pseudo-terminal), as a network serial server on a site bridges its RS-485
// port. Only this machine's loopback address is ever used.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace olvenor::testing {

class SerialServerProcess {
public:
    SerialServerProcess();
    ~SerialServerProcess(); // stops it
    SerialServerProcess(const SerialServerProcess&) = delete;
    SerialServerProcess& operator=(const SerialServerProcess&) = delete;

    // Serves device on a free TCP port of 127.0.0.1 (the same port again on a restart) and
    // waits until it accepts connections; false (with Failure()) otherwise.
    bool Start(const QString& device);
    // Stops it (SIGTERM, killed when it does not end); nothing when it is not running.
    void Stop();

    quint16 Port() const { return port_; }
    // "tcp://127.0.0.1:PORT", as a port name stands for it.
    QString Address() const;
    const QString& Failure() const { return failure_; }

private:
    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
    QString failure_;
};

} // namespace olvenor::testing
