#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olvenor {

// Every line of the operator log, in the order added, kept for the whole run in a few bytes a
// line. The log repeats a handful of texts ("Запрос данных - ок" thousands of times a day), so
// each distinct text is kept once and a line is only the number of its text. Lines are never
// changed or removed.
class LineStore {
public:
    using TextId = std::uint32_t;

    // Adds a line after the last one and returns the number of its text: the same number for the
    // same text, the next unused one for a text not seen before. The cost does not grow with the
    // number of lines. Throws std::length_error once 2^32 - 1 distinct texts are held.
    TextId Append(std::string_view text);

    std::size_t Size() const { return lines_.size(); }
    // The number of line `index`'s text; `index` must be below Size().
    TextId TextOf(std::size_t index) const { return lines_[index]; }
    // The text of line `index`; `index` must be below Size().
    std::string_view Line(std::size_t index) const { return Text(TextOf(index)); }

    // The distinct texts, numbered from 0 in the order first added. A view stays valid, and
    // unchanged, for as long as the store lives.
    std::size_t TextCount() const { return texts_.size(); }
    std::string_view Text(TextId id) const { return texts_[id]; }

private:
    // A deque grows in small blocks: appending never moves the lines already held, so no append
    // pays for copying the whole log, and the held texts keep their addresses for the views.
    std::deque<TextId> lines_;
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, TextId> ids_; // views into texts_
};

} // namespace olvenor
