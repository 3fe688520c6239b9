#pragma once

// Standard-library fakes for the engine's port, panel, timer and pause, for drivers that run
// millions of steps (fuzzing, the soak) and cannot afford Qt strings on every log line.

#include "engine/link_io.h"
#include "protocol/error.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace olvenorfuzz {

class PlainPort : public olvenor::LinkPort {
public:
    bool open = true;
    int failAtWrite = 0; // the n-th write from now throws; 0: never
    std::vector<std::uint8_t> wire;

    bool PortOpen() const override { return open; }
    void WriteByte(std::uint8_t byte) override
    {
        if (failAtWrite > 0 && --failAtWrite == 0)
            throw olvenor::Error("WriteFile function failed (win error code: 5)");
        wire.push_back(byte);
    }
};

class PlainPanel : public olvenor::LinkPanel {
public:
    std::string address = "1";
    std::array<std::string, 4> fields{"0", "42,8", "7", "11"}; // Edit1 to Edit4
    bool polling = true;
    std::string separator = ",";
    std::vector<std::string> log;
    std::vector<std::string> displays; // "Label1=<caption>", "Edit3=<text>", ...

    static std::size_t Index(olvenor::ValueField field) { return static_cast<std::size_t>(field); }

    std::string AddressText() const override { return address; }
    std::string ValueText(olvenor::ValueField field) const override { return fields[Index(field)]; }
    bool PollingOn() const override { return polling; }
    std::string DecimalSeparator() const override { return separator; }
    void ShowConcentration(const std::string& caption) override
    {
        displays.push_back("Label1=" + caption);
    }
    void ShowChecksum(const std::string& caption) override
    {
        displays.push_back("Label5=" + caption);
    }
    void ShowStatus(const std::string& caption, olvenor::StatusColour c) override
    {
        displays.push_back("Label6=" + caption + "@" + std::to_string(c.red) + "," +
                           std::to_string(c.green) + "," + std::to_string(c.blue));
    }
    void ShowThreshold(olvenor::ValueField field, const std::string& text) override
    {
        fields[Index(field)] = text;
        displays.push_back((field == olvenor::ValueField::Edit3 ? "Edit3=" : "Edit4=") + text);
    }
    void AppendLog(const std::string& line) override { log.push_back(line); }
};

// Timer2 as the window runs it: a start (re)arms a full interval, one expiry per start.
class PlainTimer : public olvenor::ReplyTimer {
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

class PlainPause : public olvenor::ExchangePause {
public:
    std::uint64_t begun = 0;
    void Begin() override { ++begun; }
};

struct PlainLink {
    PlainPort port;
    PlainPanel panel;
    PlainTimer timer;
    PlainPause pause;
};

} // namespace olvenorfuzz
