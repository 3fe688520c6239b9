#pragma once

// The far end of a pseudo-terminal for the window tests: the window's port opens the slave by
// its path; the test reads what was sent on the master and sees when the port lets go.

#include "tests/support/read_fd.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        path_ = QString::fromLocal8Bit(ptsname(master_));
        termios raw = {};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }

    bool Valid() const { return master_ >= 0 && !path_.isEmpty(); }
    const QString& Path() const { return path_; }

    bool Write(const QByteArray& bytes) const
    {
        return ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }

    // Whatever arrives within the time given, up to count bytes; the program's events go on
    // meanwhile.
    QByteArray Read(qsizetype count, int timeoutMs) const
    {
        return olvenor::test::ReadFd(master_, count, timeoutMs, true);
    }

    // The slave was opened and no one holds it open any more.
    bool SlaveClosed() const
    {
        pollfd state = {master_, POLLIN, 0};
        return poll(&state, 1, 0) > 0 && (state.revents & POLLHUP);
    }

private:
    int master_ = -1;
    QString path_;
};
