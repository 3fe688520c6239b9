#pragma once

#include "log/line_store.h"

#include <QString>

#include <compare>
#include <cstddef>
#include <vector>

namespace olvenor {

// A place in the operator log: a line and a character (UTF-16 unit) within it.
struct LogPosition {
    std::size_t line = 0;
    int column = 0;
    auto operator<=>(const LogPosition&) const = default;
};

// The operator log's lines as the window shows them: the store's texts as QStrings, and the log
// read as one text with the lines joined by '\n' (for copying and for screen readers), with
// character offsets found without walking the whole log.
class LogLines {
public:
    void Append(const QString& line);

    std::size_t Size() const { return store_.Size(); }
    LineStore::TextId TextOf(std::size_t line) const { return store_.TextOf(line); }
    const QString& Text(LineStore::TextId id) const { return texts_[id]; }
    const QString& Line(std::size_t line) const { return texts_[store_.TextOf(line)]; }
    // Behind the last character of the last line ({0, 0} for an empty log).
    LogPosition End() const;

    // Characters of the whole log, the '\n' between lines included.
    qint64 CharacterCount() const { return Size() == 0 ? 0 : nextStart_ - 1; }
    qint64 OffsetOf(LogPosition position) const;
    // The position of a character offset; an offset outside the log is taken as its start or end.
    LogPosition PositionAt(qint64 offset) const;
    // The text from one position to another (in either order), lines joined by '\n'.
    QString Between(LogPosition from, LogPosition to) const;

private:
    qint64 LineStart(std::size_t line) const;

    // A line's start offset is kept for every kStride-th line; finding any other one adds at
    // most kStride - 1 line lengths.
    static constexpr std::size_t kStride = 512;

    LineStore store_;
    std::vector<QString> texts_; // by text number
    std::vector<qint64> strideStarts_;
    qint64 nextStart_ = 0; // where a line added now would start
};

} // namespace olvenor
