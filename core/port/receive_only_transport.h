#pragma once

#include "core/port/device_line.h"
#include "core/port/line_transport.h"

#include <memory>

class QSerialPort;

namespace olvenor {

// A serial device opened for receiving alone, to listen to a line that another master drives:
// the device is opened read-only, so that the system refuses any write on it, and the output
// channel refuses every byte before it gets there. Whatever asks, nothing reaches the line. Held
// exclusively while open (a tool on the same adapter cannot send either) and read without
// waiting. A serial server (tcp://) is refused: a TCP stream cannot be made one-way like this.
class ReceiveOnlyTransport : public LineTransport {
    Q_OBJECT
public:
    explicit ReceiveOnlyTransport(QObject* parent = nullptr);
    ~ReceiveOnlyTransport() override;

    bool Open(const QString& path, const PortSettings& settings) override;
    void Close() override;
    int PurgeBeforeClose() override;
    bool Connecting() const override { return false; }
    QString Device() const override { return path_; }

    void ApplyLineSettings(const PortSettings& settings) override;
    std::chrono::microseconds ByteTime(const PortSettings& settings) const override;

    // Refuses every byte (EBADF, as the system would): the port's writes fail at once.
    LineOutput::Channel& Output() override;
    QString WriteStalled(bool* remaking) override;

    std::int64_t Waiting() const override;
    std::int64_t Read(std::uint8_t* data, std::int64_t count) override;
    void DiscardReceived(const Dropped& dropped) override;

    // Why a serial server cannot be listened to.
    static QString ServerRefusal();

    // The bytes the output channel refused, counted since construction.
    std::int64_t Refused() const;

private:
    class RefusingOutput;
    void SerialError(int error);

    QSerialPort* serial_;
    device_line::Claim claim_;
    std::unique_ptr<RefusingOutput> output_;
    QString path_;
};

} // namespace olvenor
