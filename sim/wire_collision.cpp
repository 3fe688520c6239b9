/*
 * Overlays the replies bit by bit and decodes the sum as a receiver would. Level computes one
 * reply's bit on demand, line combines all replies with AND, and the loop walks bit times in
 * search of start bits.
 */
#include "sim/wire_collision.h"

#include <algorithm>

namespace olvenor::sim {

namespace {

constexpr int kBitsPerByte = 10; // start, eight data, stop

// The level of a reply's stream at one bit time: 1 outside the reply.
int Level(const std::vector<std::uint8_t>& reply, long long offset, long long at)
{
    const long long bit = at - offset;
    if (bit < 0 || bit >= static_cast<long long>(reply.size()) * kBitsPerByte)
        return 1;
    const int position = static_cast<int>(bit % kBitsPerByte);
    if (position == 0)
        return 0;
    if (position == kBitsPerByte - 1)
        return 1;
    // Data bits take positions 1 to 8. With offset 3 and at 17, bit is 14: position 4 of the
    // second byte, so its data bit 3.
    return (reply[static_cast<std::size_t>(bit / kBitsPerByte)] >> (position - 1)) & 1;
}

} // namespace

std::vector<std::uint8_t> CollideOnWire(std::span<const std::vector<std::uint8_t>> replies)
{
    if (replies.size() == 1)
        return replies.front();

    // The latest end need not belong to the last reply: lengths of 8 and 5 bytes end at 80 and 3 +
    // 50 = 53. An empty list leaves 0 and decodes to nothing.
    long long end = 0;
    for (std::size_t k = 0; k < replies.size(); ++k)
        end = std::max(end, static_cast<long long>(k) * kCollisionStaggerBits +
                                static_cast<long long>(replies[k].size()) * kBitsPerByte);
    const auto line = [&](long long at) {
        int level = 1;
        for (std::size_t k = 0; k < replies.size(); ++k)
            level &= Level(replies[k], static_cast<long long>(k) * kCollisionStaggerBits, at);
        return level;
    };

    std::vector<std::uint8_t> received;
    long long at = 0;
    int previous = 1;
    while (at < end) {
        const int level = line(at);
        if (!(previous == 1 && level == 0)) { // no start bit yet
            previous = level;
            ++at;
            continue;
        }
        std::uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = static_cast<std::uint8_t>(byte | line(at + 1 + bit) << bit);
        received.push_back(byte);
        // After a 0 here the line must return to 1 before another start bit counts. Reading past
        // end is fine, as Level gives 1 there.
        previous = line(at + kBitsPerByte - 1); // the stop bit's place, 1 or a framing error
        at += kBitsPerByte;
    }
    return received;
}

} // namespace olvenor::sim
