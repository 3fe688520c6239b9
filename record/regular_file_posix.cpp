/*
 * Reads a whole file into memory through POSIX calls and refuses whatever is not a regular file.
 * The descriptor is opened without waiting, its type is checked with fstat, and QFile then takes
 * it over for reading. Checking the descriptor and not the path means that the object judged is
 * the object read, even if the path is replaced in between.
 */
#include "record/regular_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenor {

QString NotRegularFileReason(unsigned mode)
{
    const QString what = [mode] {
        switch (mode & S_IFMT) {
        case S_IFREG:
            return QString();
        case S_IFIFO:
            return QStringLiteral("именованный канал (FIFO)");
        case S_IFCHR:
        case S_IFBLK:
            return QStringLiteral("устройство");
        case S_IFDIR:
            return QStringLiteral("папка");
        case S_IFSOCK:
            return QStringLiteral("сокет");
        default:
            return QStringLiteral("объект другого рода");
        }
    }();
    return what.isEmpty() ? what : QStringLiteral("это не обычный файл, а ") + what;
}

FileContents ReadRegularFile(const QString& path)
{
    FileContents contents;
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // O_NONBLOCK lets the open of a FIFO with no writer return at once; O_NOCTTY keeps a
        // terminal from becoming the process's controlling one.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        // Only ENOENT counts as absence: a file refused with EACCES still exists and carries an
        // error.
        contents.exists = error != ENOENT;
        // Some objects, such as sockets, fail at open itself, so stat is asked for the kind; errno
        // was saved first because stat may overwrite it.
        if (contents.exists)
            contents.error = ::stat(name.constData(), &named) == 0 && !S_ISREG(named.st_mode)
                                 ? NotRegularFileReason(named.st_mode)
                                 : qt_error_string(error);
        return contents;
    }
    contents.exists = true;
    struct stat opened {};
    const bool known = ::fstat(fd, &opened) == 0;
    if (!known || !S_ISREG(opened.st_mode)) {
        contents.error = known ? NotRegularFileReason(opened.st_mode) : qt_error_string(errno);
        ::close(fd);
        return contents;
    }
    QFile file;
    // With AutoCloseHandle a successful open hands the descriptor to file, whose destructor closes
    // it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        contents.error = file.errorString();
        ::close(fd);
        return contents;
    }
    contents.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        contents.error = file.errorString();
    return contents;
}

} // namespace olvenor
