/*
 * Keeps the log's lines and converts between line positions and offsets in the joined text. Append
 * records a start offset for every kStride-th line, and the lookups go on from the nearest
 * recorded one.
 */
#include "app/operator_log/log_lines.h"

#include <algorithm>

namespace olvenor {

void LogLines::Append(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    const std::size_t index = store_.Size();
    const LineStore::TextId id =
        store_.Append(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // Repeated texts share an id, so the QString is added only when the store has given out the
    // next new number.
    if (id == texts_.size())
        texts_.push_back(line);
    if (index % kStride == 0)
        strideStarts_.push_back(nextStart_);
    nextStart_ += line.size() + 1;
}

LogPosition LogLines::End() const
{
    if (Size() == 0)
        return {};
    return {Size() - 1, int(Line(Size() - 1).size())};
}

qint64 LogLines::LineStart(std::size_t line) const
{
    qint64 start = strideStarts_[line / kStride];
    for (std::size_t i = line - line % kStride; i < line; ++i)
        start += Line(i).size() + 1;
    return start;
}

qint64 LogLines::OffsetOf(LogPosition position) const
{
    if (Size() == 0)
        return 0;
    if (position.line >= Size())
        return CharacterCount();
    const int length = int(Line(position.line).size());
    return LineStart(position.line) + std::clamp(position.column, 0, length);
}

LogPosition LogLines::PositionAt(qint64 offset) const
{
    if (Size() == 0 || offset <= 0)
        return {};
    if (offset >= CharacterCount())
        return End();
    // Picks the last recorded start at or before the offset, then walks on by lines. For "abc" and
    // "de" the starts are 0 and 4: offset 3 gives {0, 3}, behind the "c", and offset 4 gives {1,
    // 0}.
    const auto stride = std::upper_bound(strideStarts_.begin(), strideStarts_.end(), offset) - 1;
    std::size_t line = std::size_t(stride - strideStarts_.begin()) * kStride;
    qint64 start = *stride;
    while (line + 1 < Size() && start + Line(line).size() + 1 <= offset) {
        start += Line(line).size() + 1;
        ++line;
    }
    return {line, int(offset - start)};
}

QString LogLines::Between(LogPosition from, LogPosition to) const
{
    if (Size() == 0)
        return {};
    if (to < from)
        std::swap(from, to);
    // The round trip through offsets pulls both ends into the log, so the loop can index lines and
    // columns directly.
    from = PositionAt(OffsetOf(from));
    to = PositionAt(OffsetOf(to));
    QString text;
    text.reserve(qsizetype(OffsetOf(to) - OffsetOf(from)));
    for (std::size_t line = from.line; line <= to.line; ++line) {
        const QString& whole = Line(line);
        const int begin = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : int(whole.size());
        text += QStringView(whole).mid(begin, end - begin);
        if (line != to.line)
            text += QLatin1Char('\n');
    }
    return text;
}

} // namespace olvenor
