#include "core/port/com_port.h"

#include "core/port/device_line.h"
#include "core/port/receive_only_transport.h"
#include "core/port/serial_device_transport.h"
#include "core/port/serial_server_address.h"
#include "core/port/serial_server_transport.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace olvenor {

ComPort::ComPort(PortMap map, QObject* parent)
    : QObject(parent), map_(std::move(map)), serialDevice_(new SerialDeviceTransport(this)),
      serialServer_(new SerialServerTransport(this)), receiver_(new ReceiveOnlyTransport(this)),
      output_(new LineOutput(this))
{
    connect(output_, &LineOutput::Left, this, &ComPort::WriteLeft);
    connect(output_, &LineOutput::TimedOut, this, &ComPort::WriteTimedOut);
    connect(output_, &LineOutput::Failed, this, &ComPort::WriteRefused);
    for (LineTransport* line :
         {serialDevice_, serialServer_, static_cast<LineTransport*>(receiver_)}) {
        connect(line, &LineTransport::BytesArrived, this, &ComPort::ReceiveReady);
        connect(line, &LineTransport::Opened, this, &ComPort::TransportOpened);
        connect(line, &LineTransport::Failed, this, &ComPort::TransportFailed);
    }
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

bool ComPort::PortOpen() const
{
    return open_;
}

bool ComPort::Connecting() const
{
    return line_ && line_->Connecting();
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
    LineTransport* line = receiveOnly_              ? receiver_
                          : NamesSerialServer(path) ? serialServer_
                                                    : serialDevice_;
    const bool openNow = line->Open(path, settings_);
    line_ = line;
    device_ = line->Device();
    if (!openNow)
        return; // open once Opened
    open_ = true;
    output_->SetChannel(&line->Output());
}

void ComPort::TransportOpened()
{
    if (sender() != line_)
        return;
    open_ = true;
    output_->SetChannel(&line_->Output());
    emit Opened();
}

void ComPort::ClosePort()
{
    AbandonWrite();
    if (!open_ && !Connecting()) {
        // A connection that failed is let go at once; a lost device once its loss is reported.
        if (line_ == serialServer_)
            ReleaseDevice();
        return;
    }
    if (open_)
        if (const int error = line_->PurgeBeforeClose())
            FailPort(kPurgeCommFailed, error);
    open_ = false;
    ReleaseDevice();
}

void ComPort::QueueWrite(const std::uint8_t* data, std::int64_t count)
{
    if (receiveOnly_) {
        // Before anything else: not even a closed port's failure may depend on the transport.
        writesRefused_ += std::max<std::int64_t>(count, 0);
        FailPort(kWriteFailed, device_line::NotOpenCode());
    }
    if (!open_)
        FailPort(kWriteFailed, device_line::NotOpenCode());
    if (count <= 0)
        return;
    const std::chrono::milliseconds allowance(std::int64_t{settings_.WriteTotalMultiplier} * count +
                                              settings_.WriteTotalConstant);
    ++writes_;
    if (const int error = output_->Queue(data, count, allowance, line_->ByteTime(settings_))) {
        if (device_line::MeansDeviceGone(error))
            MarkLost({});
        FailPort(kWriteFailed, error);
    }
}

void ComPort::SetReceiveOnly(bool on)
{
    if (on == receiveOnly_)
        return;
    const bool reopen = open_ || Connecting();
    if (reopen)
        ClosePort();
    receiveOnly_ = on;
    if (reopen)
        OpenPort();
}

std::int64_t ComPort::WritesRefused() const
{
    return writesRefused_ + receiver_->Refused();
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
    bool remaking = false;
    const QString why = line_ ? line_->WriteStalled(&remaking) : QString();
    if (remaking)
        open_ = false;
    emit WriteFailed(PortMessage(kWriteFailed, device_line::TimedOutCode()) + QLatin1Char('\n') +
                     why);
}

void ComPort::WriteRefused(int error)
{
    if (device_line::MeansDeviceGone(error)) {
        MarkLost(LossReport(PortMessage(kWriteFailed, error)));
        emit WriteFailed({});
        return;
    }
    emit WriteFailed(PortMessage(kWriteFailed, error));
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
    line_->DiscardReceived([this](const std::uint8_t* data, std::int64_t count) {
        if (tap_ && count > 0)
            tap_->Read({data, static_cast<std::size_t>(count)});
    });
}

void ComPort::AwaitTogether(std::int64_t count)
{
    if (open_ && line_)
        line_->AwaitTogether(count);
}

std::int64_t ComPort::ReadBytes(std::uint8_t* data, std::int64_t count)
{
    if (!open_)
        FailPort(kReadFailed, device_line::NotOpenCode());
    if (count <= 0)
        return 0;
    const std::int64_t read = line_->Read(data, count);
    if (read < 0)
        FailPort(kReadFailed, device_line::NotOpenCode());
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
    line_->ApplyLineSettings(settings_);
}

void ComPort::ReleaseDevice()
{
    // A connection can go while it takes a request (a reset the server sent): that request is
    // reported failed, never just dropped with the channel.
    AbandonWrite();
    output_->SetChannel(nullptr);
    if (line_)
        line_->Close();
    line_ = nullptr;
    device_.clear();
}

void ComPort::TransportFailed(const QString& why)
{
    if (sender() != line_)
        return;
    if (open_) {
        MarkLost(LossReport(why));
        return;
    }
    if (!Connecting() && line_ != serialServer_)
        return; // a device already reported lost
    // The attempt to connect failed (or a connection remade after a stall): reported as a loss
    // is, once.
    const QString report = QStringLiteral("Не удалось подключиться к порту %1 (%2): %3")
                               .arg(settings_.PortNum, device_, why);
    ReleaseDevice();
    QMetaObject::invokeMethod(
        this, [this, report] { emit PortLost(report); }, Qt::QueuedConnection);
}

void ComPort::ReceiveReady()
{
    if (!open_ || sender() != line_)
        return;
    const qint64 waiting = line_->Waiting();
    if (waiting > 0)
        emit BytesArrived(static_cast<int>(std::min<qint64>(waiting, INT_MAX)));
}

// A device's loss leads with the system's message and says what to do on a line of its own; a
// serial server's names the connection, whose reason is already in words.
QString ComPort::LossReport(const QString& why) const
{
    if (line_ == serialDevice_ || line_ == receiver_)
        return WithPortAdvice(why, settings_.PortNum, device_);
    return QStringLiteral("Связь с портом %1 (%2) потеряна: %3")
        .arg(settings_.PortNum, device_, why);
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
