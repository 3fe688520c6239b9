#pragma once

#include "engine/status_words.h"

#include <cstdint>
#include <span>
#include <string>

namespace olvenor {

// What the engine needs of the serial port.
class LinkPort {
public:
    enum class Handed {
        Left,   // every byte has left the port already
        Queued, // on its way: the host reports its end to the engine (see WriteFrame)
    };
    virtual ~LinkPort() = default;
    virtual bool PortOpen() const = 0;
    // Hands over one whole request frame and returns without waiting for the line. A queued
    // frame's end comes later, from the host, never from within this call:
    // ExchangeEngine::FrameLeft once its last byte has left the port, or FrameNotSent when it
    // could not leave (the line did not take it in time, the port went away). Throws when the
    // port cannot take the frame at all; nothing of it is sent then.
    virtual Handed WriteFrame(std::span<const std::uint8_t> frame) = 0;
};

// The fields a value is typed into.
enum class ValueField { ZeroGas, SpanGas, Threshold1, Threshold2 };

// The window's controls as the engine sees them; read at the moment a request is built.
class LinkPanel {
public:
    virtual ~LinkPanel() = default;
    virtual std::string AddressText() const = 0;
    virtual std::string ValueText(ValueField field) const = 0;
    virtual bool PollingOn() const = 0;               // the "Постоянный опрос" box
    virtual std::string DecimalSeparator() const = 0; // the operator's locale, UTF-8
    virtual void ShowConcentration(const std::string& caption) = 0;
    virtual void ShowChecksum(const std::string& caption) = 0;
    virtual void ShowStatus(const std::string& caption, StatusColour colour) = 0;
    virtual void ShowThreshold(ValueField field, const std::string& text) = 0; // thresholds only
    // A line about the request last sent, whose address byte is given: the field may show
    // another address by the time its reply or time-out comes.
    virtual void AppendLog(const std::string& line, std::uint8_t requestAddress) = 0;
};

// The reply time-out: Start begins a full 1000 ms interval, from the moment the request's last
// byte has left the port (restarting a running one); one expiry
// per start, delivered to ExchangeEngine::ReplyTimeoutExpired.
class ReplyTimer {
public:
    virtual ~ReplyTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

// The 500 ms hold after a good data reply; the host calls ExchangeEngine::HoldEnded when over.
class ExchangeHold {
public:
    virtual ~ExchangeHold() = default;
    virtual void Begin() = 0;
};

} // namespace olvenor
