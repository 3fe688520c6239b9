#pragma once

#include "core/line_output.h"
#include "core/serial_server_address.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

namespace olvenor {

// A raw TCP connection to a serial server: the bytes of the line, both ways, and nothing else.
// Connecting never blocks: the host is looked up and connected on the event loop, within a
// bounded time. Frames are written as they come (no delay to gather small writes), and a frame
// has left once the server has acknowledged it: a server that stops reading holds the line as a
// stalled serial line does.
class SerialServerConnection : public QObject, public LineOutput::Channel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectLimit{3000};

    explicit SerialServerConnection(QObject* parent = nullptr);
    ~SerialServerConnection() override;

    // Starts connecting; Established or Failed follows from the event loop. A connection being
    // made or made already is dropped first, without a report.
    void Connect(const SerialServerAddress& address,
                 std::chrono::milliseconds limit = kConnectLimit);
    // Drops the connection, or the attempt, without a report.
    void Close();

    bool Connecting() const { return connecting_; }
    bool Established() const { return established_; }

    // The port's output: Hand takes every byte (what the system has no room for yet waits in the
    // socket's buffer), Held counts those and the ones the server has not acknowledged, Drop
    // resets the connection so that nothing it held reaches the server (a new Connect follows).
    std::int64_t Hand(const std::uint8_t* data, std::int64_t count) override;
    std::int64_t Held() const override;
    void Drop() override;
    int RoomDescriptor() const override { return -1; }
    // At most count bytes already received, possibly none.
    std::int64_t Read(std::uint8_t* data, std::int64_t count);
    std::int64_t Waiting() const;
    void DiscardReceived();

signals:
    void Connected();
    // The attempt did not succeed within its time, or the connection ended: once per Connect,
    // with why, for the operator.
    void Failed(const QString& why);
    void BytesArrived();

private:
    void Fail(const QString& why);
    QString Why() const;

    QTcpSocket* socket_;
    QTimer limit_;
    bool connecting_ = false;
    bool established_ = false;
};

} // namespace olvenor
