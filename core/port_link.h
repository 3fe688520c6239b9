#pragma once

#include "core/com_port.h"
#include "engine/link_io.h"

namespace olvenor {

// The engine's port: the serial port, one byte per write; a byte that could not be written in
// time is a failed write.
class PortLink : public LinkPort {
public:
    explicit PortLink(ComPort& port) : port_(port) {}
    bool PortOpen() const override { return port_.PortOpen(); }
    void WriteByte(std::uint8_t byte) override { port_.WriteAll(&byte, 1); }

private:
    ComPort& port_;
};

} // namespace olvenor
