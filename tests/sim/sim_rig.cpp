/*
 * Runs the simulator as a child process and exchanges bytes with it over a raw descriptor on its
 * terminal. start has to succeed first, with openPort called separately if start was told not to
 * open; the reason for a failure goes to why_.
 */
#include "sim_rig.h"

#include "testing/pseudo_terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace olvenor::testing;

int ToolCanOpen(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int exclusive = 0;
    int error = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        error = EBUSY;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno;
    ::close(fd);
    // error was copied from errno before the close, which could overwrite it.
    return error;
}

SimRig::SimRig(const QStringList& arguments)
    : sim_(QStringLiteral(OLVENOR_SIM_PATH)), arguments_(arguments)
{
}

SimRig::~SimRig()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SimRig::start(bool openPort)
{
    if (!sim_.Start(arguments_)) {
        why_ = sim_.Failure();
        return false;
    }
    // The parameter hides the method of the same name, hence this->.
    return !openPort || this->openPort();
}

bool SimRig::openPort()
{
    fd_ = OpenRawTerminal(sim_.Port());
    if (fd_ < 0) {
        why_ = QStringLiteral("cannot open ") + sim_.Port();
        return false;
    }
    return true;
}

void SimRig::send(const QByteArray& bytes)
{
    // One write may take just part of the bytes; the next goes on from there.
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.constData() + at, bytes.size() - at);
        if (written <= 0)
            return;
        at += written;
    }
}

QByteArray SimRig::read(int count, int timeoutMs)
{
    return ReadFd(fd_, count, timeoutMs);
}

QByteArray SimRig::readFor(int ms)
{
    // The count is set far above a reply's length, so that the time decides.
    return read(1 << 20, ms);
}

QByteArray SimRig::readReply(int length)
{
    QByteArray reply = read(length);
    if (reply.size() == length)
        reply += readFor(100);
    return reply;
}
