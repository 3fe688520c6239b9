#pragma once

#include <cstdint>
#include <span>

namespace olvenor {

// Told of every byte that crosses the port, in the order it crosses: what a write handed to
// the device, what a read took from it. Must not throw.
class PortTap {
public:
    virtual ~PortTap() = default;
    virtual void Written(std::span<const std::uint8_t> bytes) = 0;
    virtual void Read(std::span<const std::uint8_t> bytes) = 0;
};

} // namespace olvenor
