/*
 * Fits a serial server to the port's transport interface by passing calls on to one link, made at
 * the first Open that needs it and kept for later ones. Open either throws on a bad address or
 * returns false, and Opened or Failed comes later from the event loop. address_ is set from Open
 * until Close, while the link outlives both. Output, Read and DiscardReceived use the link
 * unchecked, so they need an Open that obtained one.
 */
#include "core/port/serial_server_transport.h"

#include "core/port/port_failure.h"
#include "core/port/serial_server_link.h"
#include "core/port/serial_server_loader.h"

#include <QMetaObject>

#include <array>

namespace olvenor {
namespace {

constexpr char kServerStalled[] = "Сервер порта не принял запрос вовремя: возможно, передачу на "
                                  "его линии задерживает управление потоком.";

} // namespace

SerialServerTransport::SerialServerTransport(QObject* parent) : LineTransport(parent) {}

bool SerialServerTransport::HaveLink(QString* error)
{
    // A link that exists is already wired up; connecting its signals again would deliver each of
    // them twice.
    if (link_)
        return true;
    link_ = CreateSerialServerLink(this, error);
    if (!link_)
        return false;
    connect(link_, &SerialServerLink::BytesArrived, this, &LineTransport::BytesArrived);
    connect(link_, &SerialServerLink::Failed, this, &LineTransport::Failed);
    connect(link_, &SerialServerLink::Connected, this, &LineTransport::Opened);
    return true;
}

bool SerialServerTransport::Open(const QString& path, const PortSettings&)
{
    Close();
    ++attempt_;
    QString error;
    address_ = ParseSerialServerAddress(path, &error);
    // A malformed address is thrown at once, with address_ left empty, so Device gives an empty
    // text afterwards.
    if (!address_)
        throw ComPortError(error.toStdString());
    QString why;
    if (!HaveLink(&why)) {
        // As an attempt that failed: from the event loop, as a connection's failure comes.
        QMetaObject::invokeMethod(
            this,
            [this, why, attempt = attempt_] {
                // If a second Open comes before the event loop runs, attempt_ is 2 and the failure
                // queued by the first, holding 1, stays silent. A Close in between empties
                // address_ and silences it too.
                if (attempt == attempt_ && address_)
                    emit Failed(why);
            },
            Qt::QueuedConnection);
        return false;
    }
    link_->Connect(*address_);
    return false;
}

void SerialServerTransport::Close()
{
    if (link_)
        link_->Close();
    address_.reset();
}

bool SerialServerTransport::Connecting() const
{
    return link_ && link_->Connecting();
}

QString SerialServerTransport::Device() const
{
    return address_ ? address_->Text() : QString();
}

LineOutput::Channel& SerialServerTransport::Output()
{
    return *link_;
}

QString SerialServerTransport::WriteStalled(bool* remaking)
{
    // The connection went with what it held; a new one carries the next request.
    *remaking = address_.has_value() && link_;
    // The link's own Drop leaves address_ alone, so the same server is connected to again, and
    // Opened or Failed follows as after Open.
    if (*remaking)
        link_->Connect(*address_);
    return QString::fromUtf8(kServerStalled);
}

std::int64_t SerialServerTransport::Waiting() const
{
    return link_ ? link_->Waiting() : 0;
}

std::int64_t SerialServerTransport::Read(std::uint8_t* data, std::int64_t count)
{
    return link_->Read(data, count);
}

void SerialServerTransport::DiscardReceived(const Dropped& dropped)
{
    std::array<std::uint8_t, 256> chunk{};
    // Hands over what is waiting in pieces of at most 256 bytes: 600 can go as 256, 256 and 88. A
    // read that yields nothing ends the loop, which could otherwise spin while Waiting stays above
    // zero.
    while (link_->Waiting() > 0) {
        const std::int64_t read = link_->Read(chunk.data(), std::int64_t(chunk.size()));
        if (read <= 0)
            break;
        dropped(chunk.data(), read);
    }
    link_->DiscardReceived();
}

} // namespace olvenor
