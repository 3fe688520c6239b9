/*
 * Switches an open terminal to raw transfer: it reads the current settings, changes them and
 * writes them back, throwing when a step fails.
 */
#include "sim/raw_terminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <termios.h>

namespace olvenor::sim {

void MakeRaw(int fd, int baud, bool speedMatters)
{
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    };
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        fail("не последовательный порт");
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw sets eight bits without parity but leaves the stop bits and hardware flow control
    // alone, so a port used before could keep its old ones.
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // glibc takes the rate in bit/s as well as a B constant.
    if (::cfsetspeed(&settings, static_cast<speed_t>(baud)) != 0 && speedMatters)
        throw std::runtime_error("скорость " + std::to_string(baud) + " не поддерживается");
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("не удалось настроить порт");
}

} // namespace olvenor::sim
