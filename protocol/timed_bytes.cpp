#include "protocol/timed_bytes.h"

#include <algorithm>

namespace olvenor {

void TimedBytes::Append(std::span<const std::uint8_t> bytes, std::int64_t now)
{
    if (bytes.empty())
        return;
    if (bytes_.empty())
        first_ = now;
    last_ = now;
    pieces_.push_back({bytes_.size(), now});
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

TimedBytes::Taken TimedBytes::Take(std::size_t count)
{
    count = std::min(count, bytes_.size());
    Taken taken;
    taken.bytes.assign(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(count));
    taken.first = first_;
    taken.last = first_;
    std::vector<Piece> rest;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        const std::size_t end = i + 1 < pieces_.size() ? pieces_[i + 1].at : bytes_.size();
        if (piece.at < count)
            taken.last = piece.time;
        if (end > count)
            rest.push_back({std::max(piece.at, count) - count, piece.time});
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(count));
    pieces_ = std::move(rest);
    first_ = pieces_.empty() ? taken.last : pieces_.front().time;
    return taken;
}

} // namespace olvenor
