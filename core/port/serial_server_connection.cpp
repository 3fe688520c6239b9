/*
 * Carries the line's bytes over a QTcpSocket, with two flags and a timer for its state. Connect
 * raises connecting_ and starts the timer, the socket's connected signal trades that for
 * established_, and Close lowers both. The socket's error, disconnect and read signals count only
 * while a flag is up, so what the socket emits during Close goes unreported. A timeout, an error
 * and a lost connection all meet in Fail, which closes first and reports after.
 */
#include "core/port/serial_server_connection.h"

#include "core/port/device_line.h"

#include <QTcpSocket>

#include <cerrno>

namespace olvenor {

SerialServerConnection::SerialServerConnection(QObject* parent)
    : SerialServerLink(parent), socket_(new QTcpSocket(this))
{
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("нет соединения за %1 с").arg(kConnectLimit.count() / 1000));
    });
    connect(socket_, &QTcpSocket::connected, this, [this] {
        limit_.stop();
        connecting_ = false;
        established_ = true;
        // RTU frames must not wait for more bytes to fill a segment.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit Connected();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (connecting_ || established_)
            Fail(Why());
    });
    // A server that closes its side without an error (end of the stream).
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        // If an error was reported first, Fail has already lowered established_, so the same loss
        // is not reported twice.
        if (established_)
            Fail(QStringLiteral("сервер закрыл соединение"));
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (established_)
            emit BytesArrived();
    });
}

SerialServerConnection::~SerialServerConnection()
{
    Close();
}

void SerialServerConnection::Connect(const SerialServerAddress& address,
                                     std::chrono::milliseconds limit)
{
    Close();
    connecting_ = true;
    // Started before connectToHost, so the limit covers the host lookup and the connection
    // together.
    limit_.start(limit);
    socket_->connectToHost(address.host, address.port);
}

void SerialServerConnection::Close()
{
    limit_.stop();
    // Both flags go down before abort, which can emit disconnected within the call: with
    // established_ still up, that would run Fail and report a close that was asked for.
    connecting_ = false;
    established_ = false;
    socket_->abort();
}

std::int64_t SerialServerConnection::Hand(const std::uint8_t* data, std::int64_t count)
{
    // Errors are returned as negative errno values, which cannot be taken for a byte count.
    if (!established_)
        return -ENOTCONN;
    if (socket_->write(reinterpret_cast<const char*>(data), count) != count)
        return -EIO;
    // On its way now rather than when the event loop next runs.
    socket_->flush();
    return count;
}

std::int64_t SerialServerConnection::Held() const
{
    if (!established_)
        return -ENOTCONN;
    const std::int64_t unacknowledged =
        device_line::OutputHeld(static_cast<int>(socket_->socketDescriptor()));
    // An error code must not be added to a count, so it is returned as it is. Otherwise the two
    // buffers add up: 3 bytes in Qt's and 5 in the system's make 8.
    if (unacknowledged < 0)
        return unacknowledged;
    return socket_->bytesToWrite() + unacknowledged;
}

// The reset is set up before Close, because abort gives up the descriptor it is set on.
void SerialServerConnection::Drop()
{
    // Closed with a reset: a plain close would still deliver what the system holds.
    if (socket_->socketDescriptor() >= 0)
        device_line::ResetOnClose(static_cast<int>(socket_->socketDescriptor()));
    Close();
}

std::int64_t SerialServerConnection::Read(std::uint8_t* data, std::int64_t count)
{
    if (!established_)
        return 0;
    // A failed read (-1) counts as no bytes; the loss itself is reported through the socket's
    // signals.
    return std::max<qint64>(0, socket_->read(reinterpret_cast<char*>(data), count));
}

std::int64_t SerialServerConnection::Waiting() const
{
    return established_ ? socket_->bytesAvailable() : 0;
}

void SerialServerConnection::DiscardReceived()
{
    if (established_)
        socket_->readAll();
}

void SerialServerConnection::Fail(const QString& why)
{
    // Closed before the signal, so a slot that calls Connect at once does not have its new attempt
    // dropped here.
    Close();
    emit Failed(why);
}

QString SerialServerConnection::Why() const
{
    // Read before Fail closes the socket; an error with no text of its own here gets Qt's
    // errorString.
    switch (socket_->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("в соединении отказано");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("узел не найден");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("ошибка сети");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("время ожидания истекло");
    default:
        break;
    }
    return socket_->errorString();
}

} // namespace olvenor
