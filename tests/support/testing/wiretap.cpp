#include "testing/wiretap.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace olvenor::testing {

namespace {

// Both ends are held by the test, so that a program that opens and closes its port (one mbpoll
// run after another) never hangs the line up.
PseudoTerminal::Options Held()
{
    PseudoTerminal::Options options;
    options.holdSlave = true;
    return options;
}

void WriteAll(int fd, const char* data, ssize_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(count));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            ::poll(nullptr, 0, 1);
            continue;
        }
        if (n <= 0)
            return;
        data += n;
        count -= n;
    }
}

} // namespace

Wiretap::Wiretap(const QString& slavePort) : master_(Held()), tap_(Held())
{
    slave_ = OpenRawTerminal(slavePort);
    if (!master_.Valid() || !tap_.Valid() || slave_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
        return;
    relay_ = std::thread([this] { Relay(); });
}

Wiretap::~Wiretap()
{
    if (relay_.joinable()) {
        const char stop = 0;
        WriteAll(stop_[1], &stop, 1);
        relay_.join();
    }
    for (int fd : {stop_[0], stop_[1], slave_})
        if (fd >= 0)
            ::close(fd);
}

bool Wiretap::Valid() const
{
    return relay_.joinable();
}

void Wiretap::Relay()
{
    const int master = master_.MasterDescriptor();
    const int tap = tap_.MasterDescriptor();
    for (;;) {
        pollfd ready[] = {
            {master, POLLIN, 0}, {slave_, POLLIN, 0}, {tap, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(ready, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready[3].revents)
            return;
        char buffer[4096];
        // The master's bytes to the slave, the slave's to the master, each to the tap as well.
        for (const auto& [from, to] : {std::pair{0, slave_}, std::pair{1, master}}) {
            if (!(ready[from].revents & POLLIN))
                continue;
            const ssize_t n = ::read(ready[from].fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            WriteAll(to, buffer, n);
            WriteAll(tap, buffer, n);
            tapped_ += n;
        }
        if (ready[2].revents & POLLIN) {
            const ssize_t n = ::read(tap, buffer, sizeof buffer);
            if (n > 0)
                fromListener_ += n;
        }
    }
}

} // namespace olvenor::testing
