/*
 * Splits incoming bytes into lines across any number of feed calls. An unfinished line waits in
 * pending_, and dropping_ marks that the rest of an overlong one is being skipped up to its line
 * feed.
 */
#include "sim/command_lines.h"

#include <algorithm>

namespace olvenor::sim {

namespace {

// What a message about a line too long shows of it.
constexpr std::size_t kShownBytes = 40;

} // namespace

std::vector<CommandLines::Piece> CommandLines::feed(std::span<const char> bytes)
{
    std::vector<Piece> pieces;
    while (!bytes.empty()) {
        const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        const std::size_t length = static_cast<std::size_t>(newline - bytes.begin());
        if (!dropping_) {
            // pending_ never exceeds longest_, so this cannot wrap. With a bound of 1024 and 1000
            // bytes held, 24 fit: 24 more still make a line, 25 make it too long.
            const std::size_t room = longest_ - pending_.size();
            pending_.append(bytes.data(), std::min(length, room));
            if (length > room) {
                pieces.push_back({Piece::Kind::TooLong, pending_.substr(0, kShownBytes)});
                pending_.clear();
                pending_.shrink_to_fit();
                dropping_ = true;
            }
        }
        if (newline == bytes.end())
            break;
        if (!dropping_)
            pieces.push_back({Piece::Kind::Line, std::move(pending_)});
        pending_.clear();
        dropping_ = false;
        bytes = bytes.subspan(length + 1);
    }
    return pieces;
}

std::optional<CommandLines::Piece> CommandLines::end()
{
    // An overlong line was already reported by feed, so it is not reported again.
    const bool open = !pending_.empty() && !dropping_;
    std::string text = std::move(pending_);
    pending_.clear();
    dropping_ = false;
    if (!open)
        return std::nullopt;
    return Piece{Piece::Kind::Unterminated, std::move(text)};
}

} // namespace olvenor::sim
