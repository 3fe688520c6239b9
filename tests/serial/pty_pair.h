#pragma once

// A pseudo-terminal pair for the serial tests: the port under test opens the slave by its path,
// the test plays the other end on the master.

#include "tests/support/read_fd.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        path_ = QString::fromLocal8Bit(name);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        termios raw = {};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair()
    {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }

    bool Valid() const { return master_ >= 0 && slave_ >= 0; }
    const QString& Path() const { return path_; }

    // The slave's settings as the port left them, seen through the test's own descriptor.
    termios SlaveTermios() const
    {
        termios t = {};
        tcgetattr(slave_, &t);
        return t;
    }
    int SlaveDescriptor() const { return slave_; }

    bool Write(const QByteArray& bytes) const
    {
        return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }

    // What arrives on the master within the time given, up to count bytes.
    QByteArray Read(qsizetype count, int timeoutMs = 2000) const
    {
        return olvenor::test::ReadFd(master_, count, timeoutMs);
    }

    // The other side goes away: the slave hangs up.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};
