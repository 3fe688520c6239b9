/*
 * Decides what happens to each finished reply before it is sent. shape() first draws the random
 * faults, then either drops the reply or spoils, extends, delays and splits it, noting each change
 * for the log. The two generators advance from call to call, so results depend on the order of
 * replies.
 */
#include "sim/reply_faults.h"

#include <algorithm>

namespace olvenor::sim {

ReplyFaults::ReplyFaults(const FaultSettings& settings)
    : settings_(settings), dropRandom_(settings.seed), crcRandom_(settings.seed + 1)
{
}

bool ReplyFaults::chance(double fraction, std::mt19937& random)
{
    // The ends are decided without a draw. The draw is below 1, so a fraction between them
    // compares correctly.
    if (fraction <= 0.0)
        return false;
    if (fraction >= 1.0)
        return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < fraction;
}

ShapedReply ReplyFaults::shape(std::vector<std::uint8_t> reply)
{
    ShapedReply shaped;
    std::vector<std::string> notes;

    // Each fault draws from its own sequence, so one seed gives the same pattern of drops
    // whether CRCs are spoilt too or not.
    const bool drop = chance(settings_.dropFraction, dropRandom_);
    const bool badCrc = chance(settings_.badCrcFraction, crcRandom_);

    if (settings_.silent || drop) {
        shaped.bytes = std::move(reply);
        shaped.dropped = true;
        shaped.note = settings_.silent ? "молчание (--silent)" : "пропуск (--drop)";
        return shaped;
    }
    if (badCrc && reply.size() >= 2) {
        // Inverting a byte of the CRC always makes it wrong. This must come before the extra
        // bytes, while the CRC is still at the end.
        reply[reply.size() - 2] ^= 0xFF;
        notes.emplace_back("CRC испорчен");
    }
    if (!settings_.extraBytes.empty()) {
        reply.insert(reply.end(), settings_.extraBytes.begin(), settings_.extraBytes.end());
        notes.push_back("лишние байты: " + std::to_string(settings_.extraBytes.size()));
    }
    if (settings_.delay.count() > 0) {
        shaped.delay = settings_.delay;
        notes.push_back("задержка " + std::to_string(settings_.delay.count()) + " мс");
    }

    const std::size_t piece = settings_.splitBytes > 0 ? settings_.splitBytes : reply.size();
    // Ten bytes in pieces of 4 give 4, 4 and 2. Extra bytes count too.
    for (std::size_t at = 0; at < reply.size(); at += piece)
        shaped.pieces.push_back(std::min(piece, reply.size() - at));
    if (shaped.pieces.size() > 1) {
        shaped.pause = settings_.splitPause;
        notes.push_back("частями по " + std::to_string(piece) + " байт, пауза " +
                        std::to_string(settings_.splitPause.count()) + " мс");
    }

    shaped.bytes = std::move(reply);
    for (const std::string& note : notes)
        shaped.note += (shaped.note.empty() ? "" : "; ") + note;
    return shaped;
}

} // namespace olvenor::sim
