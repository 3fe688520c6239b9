#pragma once

#include "engine/link_io.h"
#include "serial/com_port.h"

namespace olvenor {

// The engine's port: the window's serial port, one byte per write.
class PortLink : public LinkPort {
public:
    explicit PortLink(ComPort& port) : port_(port) {}
    bool PortOpen() const override { return port_.PortOpen(); }
    void WriteByte(std::uint8_t byte) override { port_.WriteBytes(&byte, 1); }

private:
    ComPort& port_;
};

} // namespace olvenor
