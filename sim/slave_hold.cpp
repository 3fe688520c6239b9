#include "sim/slave_hold.h"

#include "sim/raw_terminal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace olvenor::sim {

namespace {

constexpr std::uint32_t kCloses = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// Settling rounds in a row while other programs keep closing the terminal.
constexpr int kMostRounds = 8;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int OpenHeld(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

bool Exclusive(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// The events waiting on the watch, as a mask of what was seen: closes for reading only, closes
// after writing.
std::uint32_t DrainEvents(int watch)
{
    std::uint32_t seen = 0;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(watch, buffer.data(), buffer.size());
        if (got <= 0)
            return seen; // EAGAIN: all read
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            seen |= event->mask;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

SlaveHold::SlaveHold(int master, std::string path, int baud)
    : master_(master), path_(std::move(path)), baud_(baud)
{
    held_ = OpenHeld(path_);
    if (held_ < 0)
        Fail("не удалось открыть " + path_);
    try {
        MakeRaw(held_, baud_, false);
    } catch (...) {
        ::close(held_);
        throw;
    }
    // Without a watch the simulator still works; only a killed tool's exclusive mode stays.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, path_.c_str(), kCloses) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
}

SlaveHold::~SlaveHold()
{
    if (watch_ >= 0)
        ::close(watch_);
    if (held_ >= 0)
        ::close(held_);
}

bool SlaveHold::othersHoldTerminal()
{
    ::ioctl(held_, TIOCNXCL);
    ::close(held_);
    held_ = -1;
    pollfd master{master_, 0, 0};
    const bool hungUp = ::poll(&master, 1, 0) == 1 && (master.revents & POLLHUP) != 0;

    held_ = OpenHeld(path_);
    if (held_ < 0)
        Fail("не удалось снова открыть " + path_);
    if (!hungUp)
        ::ioctl(held_, TIOCEXCL); // theirs: back at once
    else
        MakeRaw(held_, baud_, false);
    return !hungUp;
}

void SlaveHold::discardInput()
{
    ::tcflush(held_, TCIFLUSH);
}

std::string SlaveHold::settleCloses()
{
    if (watch_ < 0 || (DrainEvents(watch_) & kCloses) == 0)
        return {};
    std::string note;
    for (int round = 0; round < kMostRounds && Exclusive(held_); ++round) {
        const bool held = othersHoldTerminal();
        note = held ? "порт закрыт, но его держит ещё кто-то: исключительный режим остаётся"
                    : "порт закрыт без снятия исключительного режима (программа завершена "
                      "аварийно?): режим снят, порт снова можно открыть";
        // The probe's own close is a read-only one; a close after writing is someone else's,
        // which may have come while the probe ran.
        const bool closedMeanwhile = (DrainEvents(watch_) & IN_CLOSE_WRITE) != 0;
        if (!held || !closedMeanwhile)
            break;
    }
    return note;
}

} // namespace olvenor::sim
