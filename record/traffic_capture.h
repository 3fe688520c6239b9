#pragma once

#include "record/line_log.h"
#include "record/traffic_frame.h"

#include <QString>

#include <optional>
#include <vector>

namespace olvenor {

// The whole line traffic on disk: one line per frame (see TrafficLine) in files under
// <data>/traffic/ named by the time of their first frame (YYYY-MM-DD_HH-MM-SS.tsv, then _002,
// _003... within one second). A file is never let past the rotation size; a new one starts
// instead, and only the newest `keptFiles` stay. A tool starting continues the newest file while
// it has room and no other tool writes it: two tools on one data folder write files of their own.
// Something other than a regular file in a traffic file's place is refused (told once, as a
// fault) and passed over: the frames after it go to a new file.
class TrafficCapture {
public:
    static constexpr qint64 kRotationBytes = 64ll * 1024 * 1024;
    static constexpr int kKeptFiles = 4;

    explicit TrafficCapture(const QString& dataFolder, qint64 rotationBytes = kRotationBytes,
                            int keptFiles = kKeptFiles, WriteCall write = {});

    QString Folder() const { return folder_; }

    // Appends the frame with one write. Faults as Journal::Write: frames are counted as missed
    // while the folder cannot be written, the first one lost is returned, and a notice of how
    // many were lost precedes the first frame written again.
    std::optional<WriteFault> Write(const TrafficFrame& frame);

    qint64 Missed() const { return lines_.Missed(); }

private:
    struct Named;
    std::vector<Named> FilesOldestFirst() const;
    QString NewFile(const QDateTime& time) const;
    void DropOldest();

    QString folder_;
    qint64 rotationBytes_;
    int keptFiles_;
    LineLog lines_;
    QString current_;
    bool dropOwed_ = false;
};

// The error box's text for traffic files that cannot be written.
QString TrafficFaultText(const WriteFault& fault);

} // namespace olvenor
