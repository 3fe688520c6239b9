#include "core/port/com_port.h"

#include "core/port/device_line.h"
#include "core/port/line_timing.h"
#include "core/port/serial_server_link.h"
#include "core/port/serial_server_loader.h"

#include <QSerialPort>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <utility>

namespace olvenor {
namespace {

constexpr char kOpenFailed[] = "Unable to open com port";
constexpr char kSetCommStateFailed[] = "SetCommState function failed";
constexpr char kSetCommTimeoutsFailed[] = "SetCommTimeouts failed";
constexpr char kPurgeCommFailed[] = "PurgeComm function failed";
constexpr char kWriteFailed[] = "WriteFile function failed";
constexpr char kReadFailed[] = "ReadFile function failed";

// The second line of a write that ran out of its allowance: why the request is not on its way.
constexpr char kLineStalled[] = "Линия не приняла запрос вовремя: возможно, передачу задерживает "
                                "управление потоком (RTS/CTS или XON/XOFF).";
constexpr char kServerStalled[] = "Сервер порта не принял запрос вовремя: возможно, передачу на "
                                  "его линии задерживает управление потоком.";

QString Message(const char* step, int code)
{
    return QStringLiteral("%1 (win error code: %2)").arg(QLatin1String(step)).arg(code);
}

// The serial device's side of the port's output.
class DeviceOutput : public LineOutput::Channel {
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

} // namespace

ComPort::ComPort(PortMap map, QObject* parent)
    : QObject(parent), map_(std::move(map)), serial_(new QSerialPort(this)),
      claim_(std::make_unique<device_line::Claim>()), output_(new LineOutput(this))
{
    connect(output_, &LineOutput::Left, this, &ComPort::WriteLeft);
    connect(output_, &LineOutput::TimedOut, this, &ComPort::WriteTimedOut);
    connect(output_, &LineOutput::Failed, this, &ComPort::WriteRefused);
    connect(serial_, &QSerialPort::readyRead, this, &ComPort::ReceiveReady);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { SerialError(error); });
}

bool ComPort::HaveServerLink(QString* error)
{
    if (server_)
        return true;
    server_ = CreateSerialServerLink(this, error);
    if (!server_)
        return false;
    connect(server_, &SerialServerLink::BytesArrived, this, &ComPort::ReceiveReady);
    connect(server_, &SerialServerLink::Failed, this, &ComPort::ServerFailed);
    connect(server_, &SerialServerLink::Connected, this, [this] {
        open_ = true;
        output_->SetChannel(server_);
        emit Opened();
    });
    return true;
}

ComPort::~ComPort()
{
    try {
        ClosePort();
    } catch (const ComPortError&) {
        // Torn down all the same: the device is let go below.
    }
    open_ = false;
    ReleaseDevice();
}

void ComPort::Fail(const char* step, int code)
{
    throw ComPortError(Message(step, code).toStdString());
}

bool ComPort::PortOpen() const
{
    return open_;
}

bool ComPort::Connecting() const
{
    return server_ && server_->Connecting();
}

bool ComPort::OnSerialServer() const
{
    return NamesSerialServer(map_.DevicePath(settings_.PortNum));
}

void ComPort::OpenPort()
{
    if (open_ || Connecting())
        return;
    ReleaseDevice(); // a lost device that has not been let go yet
    const QString path = map_.DevicePath(settings_.PortNum);
    if (NamesSerialServer(path)) {
        ConnectToServer(path);
        return;
    }
    if (const int error = claim_->Acquire(path))
        Fail(kOpenFailed, error);
    serial_->setPortName(path);
    if (!serial_->open(QIODevice::ReadWrite)) {
        const int error = device_line::OpenFailureCode(serial_->error());
        claim_->Release();
        Fail(kOpenFailed, error);
    }
    device_ = path;
    open_ = true;
    try {
        ApplyLineSettings();
        if (const int error = device_line::ApplyTimeouts(serial_->handle()))
            Fail(kSetCommTimeoutsFailed, error);
    } catch (const ComPortError&) {
        open_ = false;
        ReleaseDevice();
        throw;
    }
    deviceOutput_ = std::make_unique<DeviceOutput>(serial_->handle());
    output_->SetChannel(deviceOutput_.get());
}

void ComPort::ClosePort()
{
    AbandonWrite();
    if (onServer_) {
        open_ = false;
        ReleaseDevice();
        return;
    }
    if (!open_)
        return;
    // A device that is gone has nothing left to abort; it is let go like any other.
    if (const int error = device_line::Purge(serial_->handle());
        error != 0 && !device_line::MeansDeviceGone(error))
        Fail(kPurgeCommFailed, error);
    open_ = false;
    ReleaseDevice();
}

void ComPort::QueueWrite(const std::uint8_t* data, std::int64_t count)
{
    if (!open_)
        Fail(kWriteFailed, device_line::NotOpenCode());
    if (count <= 0)
        return;
    const std::chrono::milliseconds allowance(std::int64_t{settings_.WriteTotalMultiplier} * count +
                                              settings_.WriteTotalConstant);
    // A serial server's line speed is its own: how soon its queue empties is not known here.
    const std::chrono::microseconds byteTime =
        onServer_ ? std::chrono::microseconds(0) : WireTime(1, settings_);
    ++writes_;
    if (const int error = output_->Queue(data, count, allowance, byteTime)) {
        if (device_line::MeansDeviceGone(error))
            MarkLost({});
        Fail(kWriteFailed, error);
    }
}

bool ComPort::WritePending() const
{
    return output_->Pending();
}

void ComPort::SetTap(PortTap* tap)
{
    tap_ = tap;
    output_->SetTap(tap);
}

void ComPort::WriteTimedOut()
{
    const QString message = Message(kWriteFailed, device_line::TimedOutCode()) + QLatin1Char('\n') +
                            QString::fromUtf8(onServer_ ? kServerStalled : kLineStalled);
    if (onServer_ && serverAddress_) {
        // The connection went with what it held; a new one carries the next request.
        open_ = false;
        server_->Connect(*serverAddress_);
    }
    emit WriteFailed(message);
}

void ComPort::WriteRefused(int error)
{
    if (device_line::MeansDeviceGone(error)) {
        MarkLost(QStringLiteral("Связь с портом %1 (%2) потеряна: %3")
                     .arg(settings_.PortNum, device_, Message(kWriteFailed, error)));
        emit WriteFailed({});
        return;
    }
    emit WriteFailed(Message(kWriteFailed, error));
}

// A write on its way when the port closes or is lost ends as failed, reported from the event
// loop (the caller may be in the middle of something); a write queued since answers for itself.
void ComPort::AbandonWrite()
{
    if (!output_->Abandon())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, writes = writes_] {
            if (writes == writes_)
                emit WriteFailed({});
        },
        Qt::QueuedConnection);
}

void ComPort::DiscardReceived()
{
    if (!open_)
        return;
    // What is thrown away is still the line's traffic: shown and filed before it goes.
    std::array<std::uint8_t, 256> chunk{};
    const auto tapped = [this](const std::uint8_t* data, std::int64_t count) {
        if (tap_ && count > 0)
            tap_->Read({data, static_cast<std::size_t>(count)});
    };
    if (onServer_) {
        while (server_->Waiting() > 0) {
            const std::int64_t read = server_->Read(chunk.data(), std::int64_t(chunk.size()));
            if (read <= 0)
                break;
            tapped(chunk.data(), read);
        }
        server_->DiscardReceived();
        return;
    }
    const QByteArray buffered = serial_->readAll();
    tapped(reinterpret_cast<const std::uint8_t*>(buffered.constData()), buffered.size());
    for (;;) {
        const std::int64_t read =
            device_line::TakeWaiting(serial_->handle(), chunk.data(), std::int64_t(chunk.size()));
        if (read <= 0)
            break;
        tapped(chunk.data(), read);
    }
    // Qt's own buffer and the driver's receive queue both.
    serial_->clear(QSerialPort::Input);
}

std::int64_t ComPort::ReadBytes(std::uint8_t* data, std::int64_t count)
{
    if (!open_)
        Fail(kReadFailed, device_line::NotOpenCode());
    if (count <= 0)
        return 0;
    const std::int64_t read = onServer_ ? server_->Read(data, count)
                                        : serial_->read(reinterpret_cast<char*>(data), count);
    if (read < 0)
        Fail(kReadFailed, device_line::NotOpenCode());
    if (tap_ && read > 0)
        tap_->Read({data, static_cast<std::size_t>(read)});
    return read;
}

void ComPort::SetDevice(const QString& portName, const QString& device)
{
    QString error;
    if (!map_.SetDevice(portName, device, &error))
        throw ComPortError(error.toStdString());
    if (portName == settings_.PortNum && (open_ || Connecting())) {
        ClosePort();
        OpenPort();
    }
}

const PortSettings& ComPort::Settings() const
{
    return settings_;
}

void ComPort::ApplyChoices(const PortSettings& chosen)
{
    if (chosen.PortNum != settings_.PortNum) {
        settings_.PortNum = chosen.PortNum;
        if (open_ || Connecting()) {
            ClosePort();
            OpenPort();
        }
    }
    // Each changed value is stored before it is applied, so a value the device refuses stays
    // chosen while the device keeps the last settings it took.
    const auto change = [this](auto& setting, const auto& value) {
        if (setting == value)
            return;
        setting = value;
        if (open_)
            ApplyLineSettings();
    };
    change(settings_.Baud, chosen.Baud);
    change(settings_.Stop, chosen.Stop);
    change(settings_.Data, chosen.Data);
    settings_.Parity = chosen.Parity;
    settings_.FlowControl = chosen.FlowControl;
    if (open_)
        ApplyLineSettings();
}

void ComPort::ApplyLineSettings()
{
    if (onServer_)
        return; // the server's own settings hold
    if (const int error =
            device_line::ApplyLineSettings(serial_->handle(), settings_, claim_->PseudoTerminal()))
        Fail(kSetCommStateFailed, error);
}

void ComPort::ReleaseDevice()
{
    // A connection can go while it takes a request (a reset the server sent): that request is
    // reported failed, never just dropped with the channel.
    AbandonWrite();
    output_->SetChannel(nullptr);
    deviceOutput_.reset();
    if (serial_->isOpen())
        serial_->close();
    claim_->Release();
    if (server_)
        server_->Close();
    onServer_ = false;
    serverAddress_.reset();
    device_.clear();
}

void ComPort::ConnectToServer(const QString& path)
{
    QString error;
    const std::optional<SerialServerAddress> address = ParseSerialServerAddress(path, &error);
    if (!address)
        throw ComPortError(error.toStdString());
    device_ = address->Text();
    onServer_ = true;
    serverAddress_ = address;
    QString why;
    if (!HaveServerLink(&why)) {
        ServerFailed(why);
        return;
    }
    server_->Connect(*address);
}

void ComPort::ServerFailed(const QString& why)
{
    if (open_) {
        MarkLost(QStringLiteral("Связь с портом %1 (%2) потеряна: %3")
                     .arg(settings_.PortNum, device_, why));
        return;
    }
    // The attempt to connect failed: reported as a loss is, once.
    const QString report = QStringLiteral("Не удалось подключиться к порту %1 (%2): %3")
                               .arg(settings_.PortNum, device_, why);
    ReleaseDevice();
    QMetaObject::invokeMethod(
        this, [this, report] { emit PortLost(report); }, Qt::QueuedConnection);
}

void ComPort::ReceiveReady()
{
    if (!open_)
        return;
    const qint64 waiting = onServer_ ? server_->Waiting() : serial_->bytesAvailable();
    if (waiting > 0)
        emit BytesArrived(static_cast<int>(std::min<qint64>(waiting, INT_MAX)));
}

void ComPort::SerialError(int error)
{
    // A device that hangs up keeps reporting read errors until it is closed: the first is the
    // loss, the rest are not reported.
    if (open_ && (error == QSerialPort::ReadError || error == QSerialPort::ResourceError))
        MarkLost(QStringLiteral("Связь с портом %1 (%2) потеряна: %3")
                     .arg(settings_.PortNum, device_,
                          Message(kReadFailed, device_line::LossCode(serial_->handle()))));
}

// An empty report: the caller reports the loss itself.
void ComPort::MarkLost(const QString& report)
{
    if (!open_)
        return;
    open_ = false;
    AbandonWrite();
    // Qt may still be inside its own notification about the device: it is let go and the loss
    // reported once that has returned, unless the port was opened again meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, report] {
            if (!open_ && !Connecting())
                ReleaseDevice();
            if (!report.isEmpty())
                emit PortLost(report);
        },
        Qt::QueuedConnection);
}

} // namespace olvenor
