#pragma once

#include "record/append_file.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace olvenor {

// Where a file of the service record stopped taking lines: its path and the system's reason.
struct WriteFault {
    QString path;
    QString reason;
};

// Lines appended to a file of the record, each with one write, through faults. While the file
// cannot be opened or written, lines are counted as missed and each later line tries again; the
// first line that gets through goes out together with a notice of how many were missed, after a
// line end when a failed write left part of a line behind.
class LineLog {
public:
    // The notice line (without its line end) for `missed` lost lines; none when empty.
    using MissedNotice = std::function<QByteArray(qint64 missed)>;

    explicit LineLog(WriteCall write = {});

    // Files opened from now on are taken for this program alone (see AppendFile::TryLock): a
    // file another program holds is not written, and HeldElsewhere says so.
    void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
    // The last Write found its file held by another program and wrote nothing.
    bool HeldElsewhere() const { return heldElsewhere_; }

    // Appends line (without its line end) to the file at path, opening that file when another
    // one, or none, is open. Returns the fault when this line is the first one lost since
    // writing last worked (the one to tell the operator about), nothing otherwise.
    std::optional<WriteFault> Write(const QString& path, const QByteArray& line,
                                    const MissedNotice& notice);

    qint64 Missed() const { return missed_; }
    // The open file's path and its size as last known (for rotation); empty and 0 when none.
    QString OpenPath() const { return file_.IsOpen() ? file_.Path() : QString(); }
    qint64 OpenSize() const { return file_.IsOpen() ? size_ : 0; }
    void Close() { file_.Close(); }

private:
    std::optional<WriteFault> Lost();

    AppendFile file_;
    qint64 size_ = 0;
    qint64 missed_ = 0;
    bool lineEndOwed_ = false;
    bool failing_ = false;
    bool exclusive_ = false;
    bool heldElsewhere_ = false;
};

} // namespace olvenor
