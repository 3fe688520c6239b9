#include "record/line_log.h"

namespace olvenor {

LineLog::LineLog(WriteCall write) : file_(std::move(write)) {}

std::optional<WriteFault> LineLog::Write(const QString& path, const QByteArray& line,
                                         const MissedNotice& notice)
{
    heldElsewhere_ = false;
    if (!file_.IsOpen() || file_.Path() != path || !file_.StillAtPath()) {
        if (!file_.Open(path))
            return Lost();
        if (exclusive_ && !file_.TryLock()) {
            file_.Close();
            heldElsewhere_ = true;
            return std::nullopt;
        }
        size_ = file_.Size();
        // A torn line (a full disk, a crash of another writer) must not swallow this one.
        lineEndOwed_ = !file_.AtLineStart();
    }
    QByteArray bytes;
    bytes.reserve(line.size() + 2);
    if (lineEndOwed_)
        bytes += '\n';
    if (missed_ > 0 && notice) {
        if (const QByteArray said = notice(missed_); !said.isEmpty())
            bytes += said + '\n';
    }
    bytes += line;
    bytes += '\n';
    // A line a full disk cut short would read as a whole one, and is counted as missed: it goes.
    if (!file_.AppendWhole(bytes)) {
        const std::optional<WriteFault> fault = Lost();
        file_.Close(); // reopened, and its end checked, by the next line
        return fault;
    }
    size_ += bytes.size();
    missed_ = 0;
    lineEndOwed_ = false;
    failing_ = false;
    return std::nullopt;
}

std::optional<WriteFault> LineLog::Lost()
{
    ++missed_;
    if (failing_)
        return std::nullopt;
    failing_ = true;
    return WriteFault{file_.Path(), file_.Reason()};
}

} // namespace olvenor
