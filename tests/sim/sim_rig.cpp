#include "sim_rig.h"

#include "tests/support/read_fd.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int OpenRaw(const QString& path)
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
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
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
    return error;
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

bool CrcIntact(const QByteArray& frame)
{
    unsigned crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return frame.size() > 2 && crc == 0;
}

SimRig::SimRig(const QStringList& arguments)
{
    process_.setProgram(QStringLiteral(OLVENOR_SIM_PATH));
    process_.setArguments(arguments);
    process_.start();
}

SimRig::~SimRig()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
}

bool SimRig::start(bool openPort)
{
    if (!process_.waitForStarted(5000)) {
        why_ = QStringLiteral("olvenor-sim did not start: ") + process_.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!process_.canReadLine() && timer.elapsed() < 5000 &&
           process_.state() == QProcess::Running)
        process_.waitForReadyRead(100);
    if (!process_.canReadLine()) {
        why_ = QStringLiteral("no port line; log: ") + log();
        return false;
    }
    port_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    // From here on the waits serve the log.
    process_.setReadChannel(QProcess::StandardError);
    return !openPort || this->openPort();
}

bool SimRig::openPort()
{
    fd_ = OpenRaw(port_);
    if (fd_ < 0) {
        why_ = QStringLiteral("cannot open ") + port_;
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
    return olvenor::test::ReadFd(fd_, count, timeoutMs);
}

QByteArray SimRig::readFor(int ms)
{
    return read(1 << 20, ms);
}

QByteArray SimRig::readReply(int length)
{
    QByteArray reply = read(length);
    if (reply.size() == length)
        reply += readFor(100);
    return reply;
}

QString SimRig::log()
{
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool SimRig::waitForLog(const QString& needle, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (log().count(needle) < count) {
        if (timer.elapsed() > timeoutMs || process_.state() != QProcess::Running)
            return log().count(needle) >= count;
        process_.waitForReadyRead(50);
    }
    return true;
}

bool SimRig::stop(int signal)
{
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    const bool finished = process_.waitForFinished(5000);
    log();
    return finished;
}
