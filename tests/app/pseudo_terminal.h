#pragma once

// The far end of a pseudo-terminal for the window tests: the window's port opens the slave by
// its path; the test reads what was sent on the master and sees when the port lets go.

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
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < count && clock.elapsed() < timeoutMs) {
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) {
                QTest::qWait(2);
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
        }
        return received;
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
