/*
 * Opens a pseudo-terminal master, unlocks its slave and has a SlaveHold take that slave by path.
 * PseudoTerminal keeps the master as a plain int, so closing it falls to the caller.
 */
#include "sim/pseudo_terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace olvenor::sim {

PseudoTerminal OpenPseudoTerminal(int baud)
{
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0)
        fail("posix_openpt");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        // close may overwrite errno, from which fail builds its message.
        const int error = errno;
        ::close(master);
        errno = error;
        fail("grantpt/unlockpt");
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) {
        const int error = errno;
        ::close(master);
        errno = error;
        fail("ptsname");
    }
    // ptsname returns a static buffer that a later call may overwrite; path takes a copy.
    PseudoTerminal terminal{master, nullptr, name};
    try {
        terminal.hold = std::make_unique<SlaveHold>(master, terminal.path, baud);
    } catch (...) {
        ::close(master);
        throw;
    }
    return terminal;
}

} // namespace olvenor::sim
