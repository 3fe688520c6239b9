#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvenor::sim {

// Cuts a stream of bytes into command lines, holding at most `longest` bytes of a line: the rest
// of a longer one is dropped as it comes, so a writer that never ends its line costs no memory.
class CommandLines {
public:
    explicit CommandLines(std::size_t longest = 1024) : longest_(longest) {}

    struct Piece {
        enum class Kind {
            Line,    // a whole line, without its line feed
            TooLong, // a line passed the bound: once, as it did; the rest up to its end is dropped
            Unterminated, // the source ended inside a line: what there was of it
        };
        Kind kind;
        std::string text; // TooLong: the line's first bytes
    };

    std::vector<Piece> feed(std::span<const char> bytes);
    // The source has ended (a writer closed its end); a line left open comes back.
    std::optional<Piece> end();

    std::size_t longest() const { return longest_; }

private:
    std::size_t longest_;
    std::string pending_;
    bool dropping_ = false;
};

} // namespace olvenor::sim
