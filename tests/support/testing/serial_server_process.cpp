#include "testing/serial_server_process.h"

#include "testing/child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvenor::testing {

namespace {

// Plain sockets, not Qt Network: a test process that runs one must not bring Qt Network in
// itself, so that it can tell whether the program under test does.
sockaddr_in LoopbackAt(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are stored in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

quint16 FreePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAt(0);
    socklen_t size = sizeof address;
    quint16 port = 0;
    // Binding to port 0 makes the system choose a free port, and getsockname tells which one. If
    // either call fails, the result stays 0.
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // Closed again so that ser2net can bind the port itself.
    if (probe >= 0)
        close(probe);
    return port;
}

bool Accepts(quint16 port)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAt(port);
    const bool connected =
        client >= 0 &&
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (client >= 0)
        close(client);
    return connected;
}

} // namespace

SerialServerProcess::SerialServerProcess()
{
    // Error output joins standard output, so the one readAll in Start's last failure message
    // covers both.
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
    process_.start(program,
                   {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                    QStringLiteral("-P"), folder_.filePath(QStringLiteral("ser2net.pid"))});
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
