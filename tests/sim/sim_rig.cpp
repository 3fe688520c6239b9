/*
 * Plays the tool's side of the line against one simulator process. start launches it, openPort
 * opens its port raw, and send and read then share that one descriptor, so the port must be open
 * before bytes move. A poll is built, sent, read back and decoded to a number, with NaN for a bad
 * reply. Commands go another way, through a FIFO, and are confirmed from the simulator's log.
 */
#include "sim_rig.h"

#include "protocol/bcd_value.h"
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace olvenor::testing;

QByteArray DataPoll(int address)
{
    return WithCrc(QByteArray(1, char(address)) + Hex("03 00 00 00 02"));
}

QByteArray StatusRead(int address)
{
    return WithCrc(QByteArray(1, char(address)) + Hex("03 00 23 00 01"));
}

double ReadingOf(const QByteArray& reply)
{
    // Nine bytes: address, function, byte count 4, four of data, two of CRC.
    if (reply.size() != 9 || reply[1] != 0x03 || reply[2] != 0x04 || !CrcIntact(reply))
        return std::nan("");
    olvenor::BcdValue value;
    std::copy(reply.begin() + 3, reply.begin() + 7, value.bytes.begin());
    return olvenor::BcdToFloat(value);
}

bool WriteFifo(const QString& path, const QByteArray& bytes)
{
    // The simulator opens its end again after each writer: for that moment nobody reads it.
    QElapsedTimer clock;
    clock.start();
    int fd = -1;
    while (fd < 0 && clock.elapsed() < 2000) {
        fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // ENXIO means that no reader has the FIFO open, and is worth another try; any other error
        // is final.
        if (fd < 0 && errno != ENXIO)
            return false;
        if (fd < 0)
            QTest::qSleep(1);
    }
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, bytes.constData(), std::size_t(bytes.size()));
    ::close(fd);
    return written == bytes.size();
}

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
    // Closing the descriptor also gives up the lock just taken, so the port is left free.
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
    // The count is more than the line will bring, so the time decides.
    return read(1 << 20, ms);
}

double SimRig::poll(int address)
{
    readFor(0); // nothing stale
    send(DataPoll(address));
    return ReadingOf(read(9, 1000));
}

bool SimRig::command(const QString& fifo, const QString& line)
{
    const QString logged = QStringLiteral(" << ") + line;
    // Counted before writing, so the same command logged earlier does not pass for this one.
    const int before = int(log().count(logged));
    return WriteFifo(fifo, line.toUtf8() + '\n') && waitForLog(logged, before + 1);
}

QByteArray SimRig::readReply(int length)
{
    QByteArray reply = read(length);
    // Bytes past the expected length are kept, so a caller comparing the whole reply sees them.
    if (reply.size() == length)
        reply += readFor(100);
    return reply;
}
