/*
 * Provides a pseudo-terminal pair in place of a serial line, with the test reading and writing at
 * the master end. The constructor reports no failure itself, so Valid has to be asked before the
 * rest is used. The two methods that block a direction, HoldSlaveOutputWithXoff and
 * FillMasterInput, write through the slave descriptor held here, so they need holdSlave, and they
 * leave that descriptor non-blocking.
 */
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace olvenor::testing {

QByteArray ReadFd(int fd, qsizetype count, int timeoutMs, bool serveEvents)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (received.size() < count) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        // When serving events, poll must not block, since the window's answer can only come while
        // qWait runs the event loop.
        const int wait = serveEvents ? 0 : static_cast<int>(std::min<qint64>(left, 20));
        if (::poll(&ready, 1, wait) <= 0 || !(ready.revents & POLLIN)) {
            if (serveEvents)
                QTest::qWait(2);
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
    }
    return received;
}

int OpenRawTerminal(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&settings);
    // A blocking read returns as soon as one byte is there, with no timer between bytes.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

PseudoTerminal::PseudoTerminal(Options options) : options_(options)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Returning here leaves path_ empty, which makes Valid false.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return;
    path_ = QString::fromLocal8Bit(ptsname(master_));
    termios raw = {};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    if (options_.holdSlave)
        slave_ = ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal()
{
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PseudoTerminal::Valid() const
{
    return master_ >= 0 && !path_.isEmpty() && (!options_.holdSlave || slave_ >= 0);
}

bool PseudoTerminal::Write(const QByteArray& bytes) const
{
    // The master is non-blocking, so a full line can take only part of the bytes; that counts as
    // failure too.
    return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

QByteArray PseudoTerminal::Read(qsizetype count, int timeoutMs) const
{
    return ReadFd(master_, count, timeoutMs, options_.serveEventsWhileReading);
}

bool PseudoTerminal::SlaveClosed() const
{
    pollfd state = {master_, POLLIN, 0};
    // The hang-up shows once the last slave descriptor is closed, so with holdSlave set this stays
    // false while the object keeps its own.
    return poll(&state, 1, 0) > 0 && (state.revents & POLLHUP);
}

void PseudoTerminal::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Resetting to -1 lets the destructor call this again after an explicit close without closing
    // a reused descriptor number.
    master_ = -1;
}

termios PseudoTerminal::SlaveTermios() const
{
    termios t = {};
    // If no slave is held the call fails and the zeroed settings are returned.
    tcgetattr(slave_, &t);
    return t;
}

bool PseudoTerminal::HoldSlaveOutputWithXoff(int timeoutMs) const
{
    // XOFF stops the slave's output only while IXON is set there. Raw mode clears that flag, so it
    // must have been turned on beforehand.
    if (!Write(QByteArrayLiteral("\x13")))
        return false;
    if (fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // EAGAIN is the sign that output has stopped; any "x" accepted before that goes on towards
        // the master.
        if (::write(slave_, "x", 1) < 0 && errno == EAGAIN)
            return true;
        QTest::qWait(2);
    }
    return false;
}

qsizetype PseudoTerminal::FillMasterInput() const
{
    if (fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0)
        return 0;
    // The system moves what was written on towards the master's reader a little later, which
    // makes room again: full means no room for a while.
    const QByteArray chunk(4096, '\xFF');
    qsizetype written = 0;
    // Full means five refused writes in a row, 20 ms apart, so about 100 ms without room; one
    // accepted write starts the count again.
    for (int noRoom = 0; noRoom < 5;) {
        const ssize_t n = ::write(slave_, chunk.constData(), static_cast<size_t>(chunk.size()));
        if (n > 0) {
            written += n;
            noRoom = 0;
            continue;
        }
        ++noRoom;
        QTest::qWait(20);
    }
    return written;
}

} // namespace olvenor::testing
