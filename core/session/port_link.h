#pragma once

#include "core/port/com_port.h"
#include "engine/link_io.h"

namespace olvenor {

// The engine's port: the serial port, which queues each frame and returns. Its host passes the
// port's WriteLeft to ExchangeEngine::FrameLeft and WriteFailed to FrameNotSent.
class PortLink : public LinkPort {
public:
    explicit PortLink(ComPort& port) : port_(port) {}
    bool PortOpen() const override { return port_.PortOpen(); }
    Handed WriteFrame(std::span<const std::uint8_t> frame) override
    {
        port_.QueueWrite(frame.data(), static_cast<std::int64_t>(frame.size()));
        return Handed::Queued;
    }

private:
    ComPort& port_;
};

} // namespace olvenor
