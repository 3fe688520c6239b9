#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace olvenor::sim {

// How the simulated detector spoils its replies, for tests and training.
struct FaultSettings {
    bool silent = false;
    double dropFraction = 0.0;   // share of replies never sent
    double badCrcFraction = 0.0; // share of replies sent with a wrong CRC
    std::uint32_t seed = 1;
    std::chrono::milliseconds delay{0};
    std::size_t splitBytes = 0; // 0: the reply goes out whole
    std::chrono::milliseconds splitPause{100};
    std::vector<std::uint8_t> extraBytes; // sent straight after every reply
};

struct ShapedReply {
    std::vector<std::uint8_t> bytes; // what goes on the line
    bool dropped = false;
    std::chrono::milliseconds delay{0};
    std::vector<std::size_t> pieces; // sizes of the writes, with a pause between them
    std::chrono::milliseconds pause{0};
    std::string note; // what was done to the reply, for the line log
};

class ReplyFaults {
public:
    explicit ReplyFaults(const FaultSettings& settings);

    ShapedReply shape(std::vector<std::uint8_t> reply);

private:
    static bool chance(double fraction, std::mt19937& random);

    FaultSettings settings_;
    std::mt19937 dropRandom_;
    std::mt19937 crcRandom_;
};

} // namespace olvenor::sim
