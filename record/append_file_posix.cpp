/*
 * Appends bytes through one descriptor with no buffer in between, and turns failures into the
 * system's wording in reason_. A successful Open records the device and inode of what it really
 * opened, and StillAtPath and AtLineStart compare the path with that pair later. Append sends its
 * bytes through write_, and AppendWhole adds a rollback made of two size readings and a
 * truncation. Sync relies on created_, which Open sets and Close clears, to decide whether the
 * folder needs syncing too.
 */
#include "record/append_file.h"

#include "record/regular_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenor {

namespace {

long long SystemWrite(int fd, const char* data, std::size_t size)
{
    // A write that a signal interrupts before any byte went out gives EINTR, so repeating it
    // cannot write anything twice.
    ssize_t written;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

} // namespace

AppendFile::AppendFile(WriteCall write) : write_(write ? std::move(write) : WriteCall(SystemWrite))
{
}

AppendFile::~AppendFile()
{
    Close();
}

bool AppendFile::Fail(int error)
{
    reason_ = qt_error_string(error);
    return false;
}

bool AppendFile::Refuse(unsigned mode)
{
    reason_ = NotRegularFileReason(mode);
    return false;
}

bool AppendFile::Open(const QString& path)
{
    // Closing first resets fd_ and created_, so when a later step fails the object is closed and
    // does not still hold the previous file.
    Close();
    path_ = path;
    const QByteArray name = QFile::encodeName(path);
    std::error_code folderError;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(QFileInfo(path).path()).toStdString()),
        folderError);
    if (folderError)
        return Fail(folderError.value());
    // This look comes before the open because opening a pipe or a device can itself have an
    // effect. Its result also tells whether O_CREAT will make the file, which Sync needs to know.
    struct stat before {};
    const bool existed = ::stat(name.constData(), &before) == 0;
    if (existed && !S_ISREG(before.st_mode))
        return Refuse(before.st_mode);
    // Without waiting, should something else have taken the file's place since.
    do {
        // O_APPEND puts each write at the file's current end, wherever other processes have moved
        // it.
        fd_ = ::open(name.constData(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // The stat below may overwrite errno, so it is kept first. A pipe without a reader fails
        // here with ENXIO; the second look at the path lets the reason name the kind of file
        // instead.
        const int error = errno;
        struct stat now {};
        if (::stat(name.constData(), &now) == 0 && !S_ISREG(now.st_mode))
            return Refuse(now.st_mode);
        return Fail(error);
    }
    struct stat opened {};
    // fstat asks about the descriptor, not the path, so its answer holds even if the path was
    // changed after the first stat.
    if (::fstat(fd_, &opened) != 0) {
        const int error = errno;
        Close();
        return Fail(error);
    }
    if (!S_ISREG(opened.st_mode)) {
        Close();
        return Refuse(opened.st_mode);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    encodedPath_ = name;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    created_ = !existed;
    return true;
}

void AppendFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    created_ = false;
}

bool AppendFile::StillAtPath() const
{
    // The open descriptor keeps its inode in use, so a new file at the path cannot carry the same
    // device and inode pair.
    struct stat named {};
    return fd_ >= 0 && ::stat(encodedPath_.constData(), &named) == 0 &&
           std::uint64_t(named.st_dev) == device_ && std::uint64_t(named.st_ino) == inode_;
}

qint64 AppendFile::Size() const
{
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        return -1;
    return status.st_size;
}

bool AppendFile::AtLineStart() const
{
    // Read through a descriptor of its own, the appending one being write-only, and only from
    // the file opened: whatever has taken its place since is not waited for.
    const qint64 size = Size();
    // An empty file counts as a line start, while a size of -1, a failure, gives false.
    if (size <= 0)
        return size == 0;
    int fd;
    do {
        fd = ::open(encodedPath_.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat same {};
    char last = 0;
    const bool read = ::fstat(fd, &same) == 0 && std::uint64_t(same.st_dev) == device_ &&
                      std::uint64_t(same.st_ino) == inode_ && ::pread(fd, &last, 1, size - 1) == 1;
    ::close(fd);
    return read && last == '\n';
}

bool AppendFile::Append(const QByteArray& data)
{
    lastAppended_ = 0;
    if (fd_ < 0)
        return Fail(EBADF);
    std::size_t done = 0;
    const auto size = static_cast<std::size_t>(data.size());
    // With 100 bytes of which the first call takes 60, the second is offered the 40 from offset
    // 60; if that one fails, lastAppended_ stays at 60. A result of 0 is made an error, or the
    // loop would never end.
    while (done < size) {
        const long long written = write_(fd_, data.constData() + done, size - done);
        if (written < 0)
            return Fail(errno);
        if (written == 0)
            return Fail(ENOSPC);
        done += static_cast<std::size_t>(written);
        lastAppended_ = static_cast<qint64>(done);
    }
    return true;
}

bool AppendFile::AppendWhole(const QByteArray& data)
{
    const qint64 before = Size();
    if (Append(data))
        return true;
    const QString reason = reason_;
    const qint64 part = lastAppended_;
    // If the file held 500 bytes and 60 were taken, only a size of exactly 560 is cut back to 500.
    // At 590, another process has added 30 bytes and nothing is cut.
    if (part > 0 && before >= 0 && Size() == before + part)
        CutBackTo(before);
    // CutBackTo may have put its own error in reason_, so the write's is restored.
    reason_ = reason;
    return false;
}

bool AppendFile::TryLock()
{
    if (fd_ < 0)
        return false;
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // A file system without such locks (some network shares) holds nothing against us.
    return result == 0 || errno != EWOULDBLOCK;
}

bool AppendFile::CutBackTo(qint64 size)
{
    if (fd_ < 0)
        return Fail(EBADF);
    int result;
    do {
        result = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 || Fail(errno);
}

bool AppendFile::Sync()
{
    if (fd_ < 0)
        return Fail(EBADF);
    if (::fsync(fd_) != 0)
        return Fail(errno);
    // Syncing a file does not make its name in the folder durable. created_ is cleared only after
    // the folder's sync succeeds, so a failed attempt is made again by the next Sync.
    if (created_) {
        const int folder = ::open(QFile::encodeName(QFileInfo(path_).path()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return Fail(errno);
        const bool synced = ::fsync(folder) == 0;
        // close may change errno, so the sync's error is taken before it.
        const int error = errno;
        ::close(folder);
        if (!synced)
            return Fail(error);
        created_ = false;
    }
    return true;
}

} // namespace olvenor
