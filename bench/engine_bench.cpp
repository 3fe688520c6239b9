// Cost of the engine's work per tick: an idle tick and one whole data exchange, measured through
// the engine's calls with do-nothing port, panel, timer and hold (the poll made due and the
// status request it queues dropped through the tests' state access, outside the engine's work).

#include "engine/exchange_engine.h"
#include "protocol/crc.h"
#include "testing/engine_fakes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace olvenor;

class SinkPort : public LinkPort {
public:
    std::uint64_t checksum = 0;
    bool PortOpen() const override { return true; }
    Handed WriteFrame(std::span<const std::uint8_t> frame) override
    {
        for (const std::uint8_t byte : frame)
            checksum = checksum * 31 + byte;
        return Handed::Left;
    }
};

class QuietPanel : public LinkPanel {
public:
    std::string lastCaption;
    std::size_t lines = 0;
    std::string AddressText() const override { return "1"; }
    std::string ValueText(ValueField) const override { return "7"; }
    bool PollingOn() const override { return true; }
    std::string DecimalSeparator() const override { return ","; }
    void ShowConcentration(const std::string& caption) override { lastCaption = caption; }
    void ShowChecksum(const std::string& caption) override { lastCaption = caption; }
    void ShowStatus(const std::string& caption, StatusColour) override { lastCaption = caption; }
    void ShowThreshold(ValueField, const std::string& text) override { lastCaption = text; }
    void AppendLog(const std::string&, std::uint8_t) override { ++lines; }
};

class IdleTimer : public ReplyTimer {
public:
    void Start() override {}
    void Stop() override {}
};

class QuietHold : public ExchangeHold {
public:
    void Begin() override {}
};

// Median over repetitions of the time per operation within one timed batch.
template <class Batch> double MedianNs(int repetitions, int batchSize, Batch&& batch)
{
    std::vector<double> perOp;
    perOp.reserve(std::size_t(repetitions));
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        batch();
        const auto stop = std::chrono::steady_clock::now();
        perOp.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / batchSize);
    }
    std::nth_element(perOp.begin(), perOp.begin() + perOp.size() / 2, perOp.end());
    return perOp[perOp.size() / 2];
}

} // namespace

int main()
{
    SinkPort port;
    QuietPanel panel;
    IdleTimer timer;
    QuietHold hold;
    ExchangeEngine engine(port, panel, timer, hold);
    LinkState& state = testing::EngineStateAccess::Of(engine);

    constexpr int kRepetitions = 2001;

    // Idle: polling on, nothing pending, the poll not yet due (the count restarts before each
    // batch, outside the timing, so no batch reaches the 301st tick).
    constexpr int kIdleBatch = 250;
    const double idleNs = MedianNs(kRepetitions, kIdleBatch, [&] {
        engine.ConnectPressed();
        for (int i = 0; i < kIdleBatch; ++i)
            engine.Tick();
    });

    // One data exchange: the tick that sends the poll (8 bytes written), the 9 reply bytes in
    // one receive event, the tick that checks, decodes, shows and logs it, and the end of the
    // hold; the status request it queues is dropped so every exchange is the same.
    std::array<std::uint8_t, 9> reply{0x01, 0x03, 0x04, 0x04, 0x42, 0x80, 0x00, 0, 0};
    AppendCrc(reply, 7);
    constexpr int kExchangeBatch = 100;
    const std::size_t linesBefore = panel.lines;
    const double exchangeNs = MedianNs(kRepetitions, kExchangeBatch, [&] {
        for (int i = 0; i < kExchangeBatch; ++i) {
            state.pollTicks = 300;
            engine.Tick();
            engine.BytesReceived(reply);
            engine.Tick();
            engine.HoldEnded();
            state.pending.Erase(Command::Status);
        }
    });
    const bool allGood = panel.lines - linesBefore == std::size_t(kRepetitions) * kExchangeBatch &&
                         panel.lastCaption == "C   42,8  %НКПР";

#ifdef __OPTIMIZE__
    const char* optimized = "optimized build";
#else
    const char* optimized = "UNOPTIMIZED build: figures are not representative";
#endif
    std::printf("engine benchmark (%s): steady_clock, median over %d timed batches,\n"
                "time per operation = batch time / batch size\n",
                optimized, kRepetitions);
    std::printf("  idle tick (polling on, poll not due), batches of %d ticks:  %.1f ns\n",
                kIdleBatch, idleNs);
    std::printf("  data exchange (send tick + 9-byte receive event + handling tick + hold end),\n"
                "  batches of %d exchanges:                                     %.1f ns\n",
                kExchangeBatch, exchangeNs);
    std::printf("  (port sink %llu, every exchange logged ok: %s)\n",
                static_cast<unsigned long long>(port.checksum), allGood ? "yes" : "NO");
    return allGood ? 0 : 1;
}
