/*
 * Decides whether a file is fit to hold a secret and reads a password from one that is. Both
 * public functions open the file first and put the same questions to its descriptor through
 * Problem, so their rules cannot drift apart. ReadPasswordFile then goes on to the size, the bytes
 * and the first line. Failures come back as text with the path and the cause, without the content.
 */
#include "gateway/secret_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenor::gateway {

namespace {

constexpr off_t kLongestPassword = 4096;

// Owns one open descriptor and closes it on every way out, early returns included. Copying is
// deleted because two owners would close the same number twice, and by then it might belong to
// another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

std::optional<QString> Problem(const QString& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1: не обычный файл").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1: файл принадлежит другому пользователю (uid %2), а не "
                              "пользователю шлюза (uid %3): chown")
            .arg(path)
            .arg(info.st_uid)
            .arg(::geteuid());
    // 077 covers all rights of group and others. Mode 0640 leaves 040 and is refused; 0600 and
    // 0400 leave 0 and pass.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("%1: файл доступен группе или всем (права %2): chmod 600 %1")
            .arg(path)
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return std::nullopt;
}

} // namespace

std::optional<QString> SecretFileProblem(const QString& path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return QStringLiteral("%1: не открывается: %2").arg(path, SystemError(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return QStringLiteral("%1: %2").arg(path, SystemError(errno));
    return Problem(path, info);
}

SecretReading ReadPasswordFile(const QString& path)
{
    const auto fail = [](const QString& why) { return SecretReading{std::nullopt, why}; };
    // One descriptor for the check and the read: the file checked is the file read.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(QStringLiteral("%1: не открывается: %2").arg(path, SystemError(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(QStringLiteral("%1: %2").arg(path, SystemError(errno)));
    if (const auto problem = Problem(path, info))
        return fail(*problem);
    // Tested before the allocation below, which is thereby limited to 4096 bytes.
    if (info.st_size > kLongestPassword)
        return fail(QStringLiteral("%1: больше 4 КиБ — это не файл пароля").arg(path));
    QByteArray content(static_cast<qsizetype>(info.st_size), '\0');
    qsizetype have = 0;
    // read may deliver less than asked or be interrupted by a signal, so it is repeated until the
    // size from fstat is reached. An end of file before that means the file has shrunk.
    while (have < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + have,
                                   static_cast<std::size_t>(content.size() - have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(QStringLiteral("%1: не читается: %2").arg(path, SystemError(errno)));
        if (got == 0)
            break;
        have += got;
    }
    // Drops the zero bytes the buffer was filled with beyond what was really read.
    content.truncate(have);
    const qsizetype end = content.indexOf('\n');
    QByteArray password = end < 0 ? content : content.left(end);
    // Accepts a file with Windows line ends: "abc\r\n" gives "abc". One '\r' is removed at most,
    // and spaces stay part of the password.
    if (password.endsWith('\r'))
        password.chop(1);
    if (password.isEmpty())
        return fail(QStringLiteral("%1: пароль пустой").arg(path));
    if (password.contains('\0'))
        return fail(QStringLiteral("%1: нулевой байт в пароле").arg(path));
    return {std::move(password), {}};
}

} // namespace olvenor::gateway
