#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace olvenor {

// Bytes as a port handed them over, in pieces, each piece with the caller's time of its coming:
// the run a framer cuts frames from. A frame taken from the front ends at its last byte's piece,
// and what is left starts at its own.
class TimedBytes {
public:
    struct Taken {
        std::vector<std::uint8_t> bytes;
        std::int64_t first = 0; // the time of the piece that held the first byte
        std::int64_t last = 0;  // and of the one that held the last
    };

    void Append(std::span<const std::uint8_t> bytes, std::int64_t now);
    // The first count bytes (at most all there are), taken from the front.
    Taken Take(std::size_t count);

    bool Empty() const { return bytes_.empty(); }
    std::size_t Size() const { return bytes_.size(); }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    // The time of the first byte's piece, and of the last piece; 0 while empty.
    std::int64_t First() const { return first_; }
    std::int64_t Last() const { return last_; }

private:
    struct Piece {
        std::size_t at; // where it starts in bytes_
        std::int64_t time;
    };

    std::vector<std::uint8_t> bytes_;
    std::vector<Piece> pieces_;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
};

} // namespace olvenor
