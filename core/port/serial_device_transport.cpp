#include "core/port/serial_device_transport.h"

#include "core/port/line_timing.h"
#include "core/port/port_failure.h"

#include <QSerialPort>

#include <array>

namespace olvenor {
namespace {

constexpr char kLineStalled[] = "Линия не приняла запрос вовремя: возможно, передачу задерживает "
                                "управление потоком (RTS/CTS или XON/XOFF).";

} // namespace

// The device's side of the port's output.
class SerialDeviceTransport::DeviceOutput : public LineOutput::Channel {
public:
    explicit DeviceOutput(int fd) : fd_(fd) {}
    std::int64_t Hand(const std::uint8_t* data, std::int64_t count) override
    {
        return device_line::HandOver(fd_, data, count);
    }
    std::int64_t Held() const override { return device_line::OutputHeld(fd_); }
    void Drop() override { device_line::DropOutput(fd_); }
    int RoomDescriptor() const override { return fd_; }

private:
    int fd_;
};

SerialDeviceTransport::SerialDeviceTransport(QObject* parent)
    : LineTransport(parent), serial_(new QSerialPort(this))
{
    connect(serial_, &QSerialPort::readyRead, this, &LineTransport::BytesArrived);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { SerialError(error); });
}

SerialDeviceTransport::~SerialDeviceTransport()
{
    Close();
}

bool SerialDeviceTransport::Open(const QString& path, const PortSettings& settings)
{
    Close();
    if (const int error = claim_.Acquire(path))
        FailPort(kOpenFailed, error);
    serial_->setPortName(path);
    if (!serial_->open(QIODevice::ReadWrite)) {
        const int error = device_line::OpenFailureCode(serial_->error());
        claim_.Release();
        FailPort(kOpenFailed, error);
    }
    path_ = path;
    readMinimum_ = 0; // reads that never wait, below
    try {
        ApplyLineSettings(settings);
        if (const int error = device_line::ApplyTimeouts(serial_->handle()))
            FailPort(kSetCommTimeoutsFailed, error);
    } catch (const ComPortError&) {
        Close();
        throw;
    }
    output_ = std::make_unique<DeviceOutput>(serial_->handle());
    return true;
}

void SerialDeviceTransport::Close()
{
    output_.reset();
    if (serial_->isOpen())
        serial_->close();
    claim_.Release();
    path_.clear();
}

int SerialDeviceTransport::PurgeBeforeClose()
{
    // A device that is gone has nothing left to abort; it is let go like any other.
    const int error = device_line::Purge(serial_->handle());
    return error != 0 && !device_line::MeansDeviceGone(error) ? error : 0;
}

void SerialDeviceTransport::ApplyLineSettings(const PortSettings& settings)
{
    if (const int error =
            device_line::ApplyLineSettings(serial_->handle(), settings, claim_.PseudoTerminal()))
        FailPort(kSetCommStateFailed, error);
}

std::chrono::microseconds SerialDeviceTransport::ByteTime(const PortSettings& settings) const
{
    return WireTime(1, settings);
}

LineOutput::Channel& SerialDeviceTransport::Output()
{
    return *output_;
}

QString SerialDeviceTransport::WriteStalled(bool* remaking)
{
    *remaking = false;
    return QString::fromUtf8(kLineStalled);
}

std::int64_t SerialDeviceTransport::Waiting() const
{
    return serial_->bytesAvailable();
}

std::int64_t SerialDeviceTransport::Read(std::uint8_t* data, std::int64_t count)
{
    return serial_->read(reinterpret_cast<char*>(data), count);
}

void SerialDeviceTransport::DiscardReceived(const Dropped& dropped)
{
    const QByteArray buffered = serial_->readAll();
    dropped(reinterpret_cast<const std::uint8_t*>(buffered.constData()), buffered.size());
    std::array<std::uint8_t, 256> chunk{};
    for (;;) {
        const std::int64_t read =
            device_line::TakeWaiting(serial_->handle(), chunk.data(), std::int64_t(chunk.size()));
        if (read <= 0)
            break;
        dropped(chunk.data(), read);
    }
    // Qt's own buffer and the driver's receive queue both.
    serial_->clear(QSerialPort::Input);
}

void SerialDeviceTransport::AwaitTogether(std::int64_t count)
{
    if (!serial_->isOpen())
        return;
    if (count != readMinimum_) {
        // Only fewer wake-ups: a device that refuses it is read byte by byte, as before.
        if (device_line::SetReadMinimum(serial_->handle(), count) != 0)
            return;
        readMinimum_ = count;
    }
    if (count > 0)
        return;
    // What came short of the minimum (a torn reply) is taken into Qt's buffer now.
    if (device_line::InputWaiting(serial_->handle()) > 0)
        serial_->waitForReadyRead(0);
}

void SerialDeviceTransport::SerialError(int error)
{
    // A device that hangs up keeps reporting read errors until it is closed; the port reports
    // the first as the loss.
    if (serial_->isOpen() &&
        (error == QSerialPort::ReadError || error == QSerialPort::ResourceError))
        emit Failed(PortMessage(kReadFailed, device_line::LossCode(serial_->handle())));
}

} // namespace olvenor
