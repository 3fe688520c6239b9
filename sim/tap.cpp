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
            // What a listener writes goes nowhere.
            while (::read(terminal_.master, buffer.data(), buffer.size()) > 0) {
            }
        } else if (watch.fd == opens_) {
            while (::read(opens_, buffer.data(), buffer.size()) > 0) {
            }
            terminal_.hold->discardInput();
        } else if (watch.fd == terminal_.hold->closeWatchFd()) {
            std::string note = terminal_.hold->settleCloses();
            if (!note.empty())
                notes.push_back("отвод: " + note);
        }
    }
    return notes;
}

std::optional<std::string> Tap::copy(std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t took = ::write(terminal_.master, bytes.data() + at, bytes.size() - at);
        if (took > 0)
            at += static_cast<std::size_t>(took);
        else if (!(took < 0 && errno == EINTR))
            break;
    }
    const std::size_t lost = bytes.size() - at;
    if (lost > 0) {
        const bool first = dropped_ == 0;
        dropped_ += lost;
        if (first)
            return "отвод " + path() + " никто не читает: байты линии на нём пропускаются";
        return std::nullopt;
    }
    if (dropped_ > 0) {
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        return "отвод снова принимает байты (пропущено " + std::to_string(dropped) + ")";
    }
    return std::nullopt;
}

} // namespace olvenor::sim
