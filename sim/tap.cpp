/*
 * Mirrors the line's bytes onto a pseudo-terminal for a listener and keeps count of those it does
 * not take. The owner hands traffic to copy(), and passes the descriptors from addWatches()
 * through poll() to serve(). Both copy() and serve() call settleOpens(), which discards unread
 * bytes after an open and closes the count that copy() builds up in dropped_.
 */
#include "sim/tap.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace olvenor::sim {

Tap::Tap(const std::string& linkPath, int baud) : terminal_(OpenPseudoTerminal(baud))
{
    try {
        link_.emplace(linkPath, terminal_.path);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the terminal is released
        // here. The hold goes first because it borrows the master's descriptor.
        terminal_.hold.reset();
        ::close(terminal_.master);
        throw;
    }
    // Without the watch a listener may find bytes from before it opened the tap; no more.
    opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens_ >= 0 && ::inotify_add_watch(opens_, terminal_.path.c_str(), IN_OPEN) < 0) {
        ::close(opens_);
        opens_ = -1;
    }
}

Tap::~Tap()
{
    link_.reset();
    if (opens_ >= 0)
        ::close(opens_);
    terminal_.hold.reset();
    ::close(terminal_.master);
}

void Tap::addWatches(std::vector<pollfd>& watches) const
{
    watches.push_back({terminal_.master, POLLIN, 0});
    // This descriptor and opens_ may be -1; poll() ignores negative entries and serve() skips
    // them.
    watches.push_back({terminal_.hold->closeWatchFd(), POLLIN, 0});
    watches.push_back({opens_, POLLIN, 0});
}

std::vector<std::string> Tap::serve(std::span<const pollfd> watches)
{
    std::vector<std::string> notes;
    std::array<char, 4096> buffer{};
    for (const pollfd& watch : watches) {
        if (watch.fd < 0 || !(watch.revents & POLLIN))
            continue;
        if (watch.fd == terminal_.master) {
            // What a listener writes goes nowhere; it is told, so that a listener that must send
            // nothing can be seen to.
            std::size_t received = 0;
            // Reads until nothing is left, which relies on a non-blocking master; a blocking one
            // would stall here.
            for (ssize_t n; (n = ::read(terminal_.master, buffer.data(), buffer.size())) > 0;)
                received += static_cast<std::size_t>(n);
            if (received > 0)
                notes.push_back("отвод: от слушателя получено байт: " + std::to_string(received) +
                                ", на линию они не идут");
        } else if (watch.fd == terminal_.hold->closeWatchFd()) {
            std::string note = terminal_.hold->settleCloses();
            if (!note.empty())
                notes.push_back("отвод: " + note);
        }
    }
    // Runs whatever was ready, which is why the entry for opens_ has no branch above.
    if (auto note = settleOpens())
        notes.push_back(std::move(*note));
    return notes;
}

std::optional<std::string> Tap::settleOpens()
{
    if (opens_ < 0)
        return std::nullopt;
    std::array<char, 4096> buffer{};
    bool opened = false;
    while (::read(opens_, buffer.data(), buffer.size()) > 0)
        opened = true;
    if (!opened)
        return std::nullopt;
    // Done even when nothing was dropped, since bytes the terminal did accept may still lie
    // unread.
    terminal_.hold->discardInput();
    if (dropped_ == 0)
        return std::nullopt;
    const std::size_t dropped = dropped_;
    dropped_ = 0;
    return "отвод открыли; пока его не читали, пропущено байт: " + std::to_string(dropped);
}

std::optional<std::string> Tap::copy(std::span<const std::uint8_t> bytes)
{
    std::optional<std::string> note = settleOpens();
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t took = ::write(terminal_.master, bytes.data() + at, bytes.size() - at);
        // A short write is continued and an interrupted one retried; any other failure gives up
        // the rest. If 5 of 8 bytes fit, 3 count as lost.
        if (took > 0)
            at += static_cast<std::size_t>(took);
        else if (!(took < 0 && errno == EINTR))
            break;
    }
    const std::size_t lost = bytes.size() - at;
    if (lost == 0)
        return note;
    // Only the first loss of a run is announced: losses of 3 and then 8 bytes give one note, and
    // the next open reports 11. A note from settleOpens() takes precedence, and the loss is then
    // just counted.
    if (dropped_ == 0 && !note)
        note = "отвод " + path() + " никто не читает: байты линии на нём пропускаются";
    dropped_ += lost;
    return note;
}

} // namespace olvenor::sim
