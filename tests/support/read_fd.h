#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

#include <poll.h>
#include <unistd.h>

namespace olvenor::test {

// Up to `count` bytes from a descriptor, waiting at most `timeoutMs`. With serveEvents the test's
// event loop keeps running meanwhile, for a window under test that answers on it.
inline QByteArray ReadFd(int fd, qsizetype count, int timeoutMs, bool serveEvents = false)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (received.size() < count) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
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

} // namespace olvenor::test
