#pragma once

#include "core/port/device_line.h"
#include "core/port/line_transport.h"

#include <memory>

class QSerialPort;

namespace olvenor {

// A serial device (a USB adapter, a built-in port, a pseudo-terminal), held exclusively while
// open, read without waiting and written through its descriptor.
class SerialDeviceTransport : public LineTransport {
    Q_OBJECT
public:
    explicit SerialDeviceTransport(QObject* parent = nullptr);
    ~SerialDeviceTransport() override;

    bool Open(const QString& path, const PortSettings& settings) override;
    void Close() override;
    int PurgeBeforeClose() override;
    bool Connecting() const override { return false; }
    QString Device() const override { return path_; }

    void ApplyLineSettings(const PortSettings& settings) override;
    std::chrono::microseconds ByteTime(const PortSettings& settings) const override;

    LineOutput::Channel& Output() override;
    QString WriteStalled(bool* remaking) override;

    std::int64_t Waiting() const override;
    std::int64_t Read(std::uint8_t* data, std::int64_t count) override;
    void DiscardReceived(const Dropped& dropped) override;
    void AwaitTogether(std::int64_t count) override;

private:
    class DeviceOutput;
    void SerialError(int error);

    QSerialPort* serial_;
    device_line::Claim claim_;
    std::unique_ptr<DeviceOutput> output_;
    QString path_;
    std::int64_t readMinimum_ = 0; // as AwaitTogether last set it
};

} // namespace olvenor
