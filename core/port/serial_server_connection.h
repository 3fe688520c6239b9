#pragma once

#include "core/port/serial_server_link.h"

#include <QTimer>

class QTcpSocket;

namespace olvenor {

// A raw TCP connection to a serial server: the bytes of the line, both ways, and nothing else.
// Connecting never blocks: the host is looked up and connected on the event loop, within a
// bounded time. Frames are written as they come (no delay to gather small writes), and a frame
// has left once the server has acknowledged it: a server that stops reading holds the line as a
// stalled serial line does. The serial-server module's code, on Qt Network.
class SerialServerConnection : public SerialServerLink {
public:
    explicit SerialServerConnection(QObject* parent = nullptr);
    ~SerialServerConnection() override;

    void Connect(const SerialServerAddress& address, std::chrono::milliseconds limit) override;
    void Close() override;

    bool Connecting() const override { return connecting_; }
    bool Established() const override { return established_; }

    // The port's output: Hand takes every byte (what the system has no room for yet waits in the
    // socket's buffer), Held counts those and the ones the server has not acknowledged, Drop
    // resets the connection so that nothing it held reaches the server (a new Connect follows).
    std::int64_t Hand(const std::uint8_t* data, std::int64_t count) override;
    std::int64_t Held() const override;
    void Drop() override;
    int RoomDescriptor() const override { return -1; }
    std::int64_t Read(std::uint8_t* data, std::int64_t count) override;
    std::int64_t Waiting() const override;
    void DiscardReceived() override;

private:
    void Fail(const QString& why);
    QString Why() const;

    QTcpSocket* socket_;
    QTimer limit_;
    bool connecting_ = false;
    bool established_ = false;
};

} // namespace olvenor
