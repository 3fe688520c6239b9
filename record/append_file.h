#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace olvenor {

// The system's write(2) as the record's files call it: the bytes written, or -1 with errno set.
// Tests put a disk that fills up in its place.
using WriteCall = std::function<long long(int fd, const char* data, std::size_t size)>;

// A file opened only for appending, with no buffer of its own: once Append returns true the
// bytes are the system's (a SIGKILL of this process loses none of them), and bytes given to one
// Append never interleave with another process appending to the same file.
class AppendFile {
public:
    explicit AppendFile(WriteCall write = {}); // empty: write(2)
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, creating the file and any missing folder above it; a file
    // already open is closed first. False on failure, with Reason() saying why; also, at once,
    // when something other than a regular file is at the path (see regular_file.h).
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }

    // False when the open file is no longer the one at its path (deleted, moved or replaced
    // while open): bytes appended to it would reach no file anyone can read.
    bool StillAtPath() const;

    // What the file holds now, appends of other processes included; -1 when that fails.
    qint64 Size() const;
    // True when the file is empty or its last byte ends a line.
    bool AtLineStart() const;

    // Writes data with one write call; a further call only for a rest the system did not take
    // (a disk filling up). True when every byte was written; false with Reason() set otherwise,
    // and then a leading part may be in the file.
    bool Append(const QByteArray& data);
    // As Append, but a failure leaves no part of data behind to be read as a whole line: a
    // leading part the system took (a disk filling up) is cut off again, unless another
    // process's bytes came after it (they would go too). Reason() stays the write's.
    bool AppendWhole(const QByteArray& data);
    // The bytes the last Append put in the file, all of them or a leading part.
    qint64 LastAppended() const { return lastAppended_; }
    // Takes the open file for this program alone among those that ask the same (an advisory
    // lock, released by Close); false when another holds it (true where the file system has no
    // such locks).
    bool TryLock();
    // Makes what was written durable (fsync), and the file's folder entry too when Open created
    // the file. False with Reason() set on failure.
    bool Sync();

    // The system's reason for the last failure, in its own words.
    const QString& Reason() const { return reason_; }

private:
    bool Fail(int error);
    bool Refuse(unsigned mode);
    // Cuts the file back to size bytes. False with Reason() set on failure.
    bool CutBackTo(qint64 size);

    WriteCall write_;
    QString path_;
    QByteArray encodedPath_;
    QString reason_;
    int fd_ = -1;
    // The opened file's identity, to tell whether the path still names it.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool created_ = false;
    qint64 lastAppended_ = 0;
};

} // namespace olvenor
