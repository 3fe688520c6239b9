/*
 * Listens on a serial device without being able to send. Open claims the device, opens it
 * read-only through QSerialPort and then applies the line settings and timeouts; a failure at any
 * step lets go of everything and throws ComPortError. After that, arriving bytes and read errors
 * are passed on as the transport's signals. Writes go to a channel that accepts nothing and only
 * counts what it was offered.
 */
#include "core/port/receive_only_transport.h"

#include "core/port/line_timing.h"
#include "core/port/port_failure.h"
#include "core/port/serial_server_address.h"

#include <QSerialPort>

#include <array>

namespace olvenor {

class ReceiveOnlyTransport::RefusingOutput : public LineOutput::Channel {
public:
    std::int64_t Hand(const std::uint8_t*, std::int64_t count) override
    {
        refused_ += count;
        // A negative result is a refusal in the channel's contract; 0 would mean no room yet and
        // leave the bytes waiting for room that never comes.
        return -device_line::NotOpenCode();
    }
    // Nothing is ever taken, so nothing can be on its way out.
    std::int64_t Held() const override { return 0; }
    void Drop() override {}
    int RoomDescriptor() const override { return -1; }
    std::int64_t Refused() const { return refused_; }

private:
    std::int64_t refused_ = 0;
};

ReceiveOnlyTransport::ReceiveOnlyTransport(QObject* parent)
    : LineTransport(parent), serial_(new QSerialPort(this)),
      output_(std::make_unique<RefusingOutput>())
{
    connect(serial_, &QSerialPort::readyRead, this, &LineTransport::BytesArrived);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { SerialError(error); });
}

QString ReceiveOnlyTransport::ServerRefusal()
{
    return QStringLiteral("Прослушивание через сервер последовательных портов (tcp://) не "
                          "поддерживается: подключите адаптер к линии");
}

ReceiveOnlyTransport::~ReceiveOnlyTransport()
{
    Close();
}

bool ReceiveOnlyTransport::Open(const QString& path, const PortSettings& settings)
{
    // Comes before the address is looked at, so even a refused Open leaves the previous device
    // closed.
    Close();
    if (NamesSerialServer(path))
        throw ComPortError(ServerRefusal().toStdString());
    // The claim is taken before the device is opened and, in Close, given up after it is closed,
    // so the port is not open without it.
    if (const int error = claim_.Acquire(path, device_line::Access::ReceiveOnly))
        FailPort(kOpenFailed, error);
    serial_->setPortName(path);
    if (!serial_->open(QIODevice::ReadOnly)) {
        // The error is read right after the failed open, before the claim is released.
        const int error = device_line::OpenFailureCode(serial_->error());
        claim_.Release();
        FailPort(kOpenFailed, error);
    }
    path_ = path;
    try {
        ApplyLineSettings(settings);
        if (const int error = device_line::ApplyTimeouts(serial_->handle()))
            FailPort(kSetCommTimeoutsFailed, error);
    } catch (const ComPortError&) {
        // The device is already open here; closing it keeps the rule that a throwing Open holds
        // nothing.
        Close();
        throw;
    }
    return true;
}

// Can be called repeatedly or with nothing open; Open, its failure path and the destructor all
// rely on that.
void ReceiveOnlyTransport::Close()
{
    if (serial_->isOpen())
        serial_->close();
    claim_.Release();
    path_.clear();
}

int ReceiveOnlyTransport::PurgeBeforeClose()
{
    const int error = device_line::Purge(serial_->handle());
    // A device that has gone has no queue left to purge, so that counts as success and does not
    // spoil the close.
    return error != 0 && !device_line::MeansDeviceGone(error) ? error : 0;
}

void ReceiveOnlyTransport::ApplyLineSettings(const PortSettings& settings)
{
    // With the modem lines off as the settings' defaults have them: an adapter that keys its
    // RS-485 driver with RTS stays off the line.
    if (const int error =
            device_line::ApplyLineSettings(serial_->handle(), settings, claim_.PseudoTerminal()))
        FailPort(kSetCommStateFailed, error);
}

std::chrono::microseconds ReceiveOnlyTransport::ByteTime(const PortSettings& settings) const
{
    // At 9600 baud, 8 data bits, no parity and one stop bit this is 1042 us.
    return WireTime(1, settings);
}

LineOutput::Channel& ReceiveOnlyTransport::Output()
{
    return *output_;
}

QString ReceiveOnlyTransport::WriteStalled(bool* remaking)
{
    *remaking = false;
    return {};
}

std::int64_t ReceiveOnlyTransport::Waiting() const
{
    return serial_->bytesAvailable();
}

std::int64_t ReceiveOnlyTransport::Read(std::uint8_t* data, std::int64_t count)
{
    return serial_->read(reinterpret_cast<char*>(data), count);
}

// Empties QSerialPort's own buffer first and the system's queue after it, because the buffered
// bytes arrived earlier and dropped should hear of them in order. The first call to dropped may
// carry zero bytes.
void ReceiveOnlyTransport::DiscardReceived(const Dropped& dropped)
{
    const QByteArray buffered = serial_->readAll();
    dropped(reinterpret_cast<const std::uint8_t*>(buffered.constData()), buffered.size());
    std::array<std::uint8_t, 256> chunk{};
    for (;;) {
        const std::int64_t read =
            device_line::TakeWaiting(serial_->handle(), chunk.data(), std::int64_t(chunk.size()));
        // Ends on an empty queue and on an error alike; a failure is not reported from here.
        if (read <= 0)
            break;
        dropped(chunk.data(), read);
    }
    serial_->clear(QSerialPort::Input);
}

std::int64_t ReceiveOnlyTransport::Refused() const
{
    return output_->Refused();
}

// Errors raised while the port is not open are ignored, since Open reports its own failures by
// throwing. The message has PortMessage's form, so WithPortAdvice can recognise it and add advice.
void ReceiveOnlyTransport::SerialError(int error)
{
    if (serial_->isOpen() &&
        (error == QSerialPort::ReadError || error == QSerialPort::ResourceError))
        emit Failed(PortMessage(kReadFailed, device_line::LossCode(serial_->handle())));
}

} // namespace olvenor
