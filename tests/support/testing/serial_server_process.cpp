#include "testing/serial_server_process.h"

#include "testing/child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace olvenor::testing {

namespace {

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool Accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

SerialServerProcess::SerialServerProcess()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

SerialServerProcess::~SerialServerProcess()
{
    Stop();
}

QString SerialServerProcess::Address() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port_);
}

bool SerialServerProcess::Start(const QString& device)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty()) {
        failure_ = QStringLiteral("ser2net is not installed (scripts/setup installs it)");
        return false;
    }
    if (port_ == 0)
        port_ = FreePort();
    // Raw TCP on the loopback address alone; the device as the simulator's line; nothing
    // announced on the network; a new client takes over from an old one.
    const QString config = folder_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure_ = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.write(QStringLiteral("%YAML 1.1\n"
                              "---\n"
                              "connection: &olvenor\n"
                              "    accepter: tcp,127.0.0.1,%1\n"
                              "    enable: on\n"
                              "    connector: serialdev,%2,9600n81,local\n"
                              "    options:\n"
                              "      kickolduser: true\n"
                              "      mdns: false\n")
                   .arg(port_)
                   .arg(device)
                   .toUtf8());
    file.close();
    // In the foreground, without UUCP lock files, its pid file in the temporary folder.
    process_.start(program, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                             config, QStringLiteral("-P"),
                             folder_.filePath(QStringLiteral("ser2net.pid"))});
    if (!process_.waitForStarted(5000)) {
        failure_ = QStringLiteral("ser2net did not start: ") + process_.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!Accepts(port_)) {
        if (waited.elapsed() > 10000 || process_.state() != QProcess::Running) {
            failure_ = QStringLiteral("ser2net does not accept on 127.0.0.1:%1: %2")
                           .arg(port_)
                           .arg(QString::fromLocal8Bit(process_.readAll()));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void SerialServerProcess::Stop()
{
    EndChild(process_);
}

} // namespace olvenor::testing
