#pragma once

// The engine's port, panel, reply timer and hold as plain recorders, for every test of the engine
// and what drives it: Qt tests, the fuzz targets (no Qt), the soak and the benchmarks.

#include "engine/exchange_engine.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace olvenor::testing {

// The engine's state for setting up what no line can produce (a reception left armed past its
// length, a fault count part-way), and what the engine's own calls then do with it.
struct EngineStateAccess {
    static LinkState& Of(ExchangeEngine& engine) { return engine.state_; }
};

class FakePort : public LinkPort {
public:
    bool open = true;
    int failAtWrite = 0; // the n-th frame from now is refused; 0: never
    // Frames stay on their way until the test calls FrameLeft or FrameNotSent, as on a real
    // line; otherwise they leave at once.
    bool queues = false;
    std::vector<std::uint8_t> wire;

    bool PortOpen() const override { return open; }
    Handed WriteFrame(std::span<const std::uint8_t> frame) override;
};

// The window's defaults in the fields; every display change recorded as "concentration=...",
// "checksum=...", "status=<caption>@r,g,b", "threshold1=..." or "threshold2=...".
class FakePanel : public LinkPanel {
public:
    std::string address = "1";
    std::array<std::string, 4> fields{"0", "42,8", "7", "11"}; // by ValueField
    bool polling = true;
    std::string separator = ",";
    std::vector<std::string> log;
    std::vector<std::uint8_t> logAddresses; // the request address each line was given
    std::vector<std::string> displays;

    std::string& Field(ValueField field) { return fields[static_cast<std::size_t>(field)]; }

    std::string AddressText() const override { return address; }
    std::string ValueText(ValueField field) const override;
    bool PollingOn() const override { return polling; }
    std::string DecimalSeparator() const override { return separator; }
    void ShowConcentration(const std::string& caption) override;
    void ShowChecksum(const std::string& caption) override;
    void ShowStatus(const std::string& caption, StatusColour colour) override;
    void ShowThreshold(ValueField field, const std::string& text) override;
    void AppendLog(const std::string& line, std::uint8_t requestAddress) override
    {
        log.push_back(line);
        logAddresses.push_back(requestAddress);
    }
};

// The reply time-out as the window runs it: a start (re)arms a full interval, one expiry per
// start.
class FakeReplyTimer : public ReplyTimer {
public:
    bool running = false;
    std::uint64_t starts = 0;
    void Start() override
    {
        running = true;
        ++starts;
    }
    void Stop() override { running = false; }
};

class FakeHold : public ExchangeHold {
public:
    std::uint64_t begun = 0;
    void Begin() override { ++begun; }
};

struct FakeLink {
    FakePort port;
    FakePanel panel;
    FakeReplyTimer timer;
    FakeHold hold;
};

// The commands an operator asks for by a button, in the table's order (the status request is
// asked for by the engine itself, but a test may ask for it too).
inline constexpr Command kRequestableCommands[] = {
    Command::AssignAddress,  Command::Checksum,        Command::ReadThresholds,
    Command::Status,         Command::WriteThreshold1, Command::WriteThreshold2,
    Command::ZeroCorrection, Command::SpanCorrection,
};

} // namespace olvenor::testing
