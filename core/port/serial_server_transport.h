#pragma once

#include "core/port/line_transport.h"
#include "core/port/serial_server_address.h"

#include <optional>

namespace olvenor {

class SerialServerLink;

// A serial server in raw TCP mode: the line's bytes over the connection, the line settings the
// server's own. The connection, on Qt Network, comes from the module loaded when a port first
// names a server; a module that cannot be loaded fails the attempt as a server that cannot be
// reached does.
class SerialServerTransport : public LineTransport {
    Q_OBJECT
public:
    explicit SerialServerTransport(QObject* parent = nullptr);

    bool Open(const QString& path, const PortSettings& settings) override;
    void Close() override;
    int PurgeBeforeClose() override { return 0; }
    bool Connecting() const override;
    QString Device() const override;

    void ApplyLineSettings(const PortSettings&) override {}
    std::chrono::microseconds ByteTime(const PortSettings&) const override { return {}; }

    LineOutput::Channel& Output() override;
    QString WriteStalled(bool* remaking) override;

    std::int64_t Waiting() const override;
    std::int64_t Read(std::uint8_t* data, std::int64_t count) override;
    void DiscardReceived(const Dropped& dropped) override;

private:
    bool HaveLink(QString* error);

    SerialServerLink* link_ = nullptr; // made when first needed
    std::optional<SerialServerAddress> address_;
    std::uint64_t attempt_ = 0; // tells a failure queued for an earlier attempt apart
};

} // namespace olvenor
