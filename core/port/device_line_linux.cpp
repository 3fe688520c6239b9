// Linux: the kernel's termios2, so that any speed can be set and every failure keeps its errno.
#include "core/port/device_line.h"

#include <QFile>
#include <QSerialPort>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace olvenor::device_line {
namespace {

struct StandardSpeed {
    int baud;
    tcflag_t code;
};
constexpr StandardSpeed kStandardSpeeds[] = {{110, B110},     {300, B300},      {600, B600},
                                             {1200, B1200},   {2400, B2400},    {4800, B4800},
                                             {9600, B9600},   {19200, B19200},  {38400, B38400},
                                             {57600, B57600}, {115200, B115200}};

// A speed with no code of its own is set by value; the driver may round it, but no further than
// a UART's own tolerance.
constexpr int kSpeedTolerancePercent = 2;

int Get(int fd, termios2& t)
{
    return ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}

int Set(int fd, const termios2& t)
{
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

// What termios cannot express is refused before the device is touched.
bool Expressible(const PortSettings& s)
{
    const FlowControlSettings& f = s.FlowControl;
    // No DSR flow control, no DTR handshake and no RTS that follows the transmitter.
    if (f.OutDSRFlow || f.DSRSensitivity || f.ControlDTR == DtrControl::dtrHandshake ||
        f.ControlRTS == RtsControl::rtsToggle)
        return false;
    // One switch, CRTSCTS, both drives RTS for input and waits for CTS on output.
    if ((f.ControlRTS == RtsControl::rtsHandshake) != f.OutCTSFlow)
        return false;
    // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with any other size.
    const bool five = s.Data == DataBits::dbFive;
    if ((s.Stop == StopBits::sbOne5StopBits && !five) ||
        (s.Stop == StopBits::sbTwoStopBits && five))
        return false;
    return true;
}

tcflag_t SizeFlag(DataBits bits)
{
    switch (bits) {
    case DataBits::dbFive:
        return CS5;
    case DataBits::dbSix:
        return CS6;
    case DataBits::dbSeven:
        return CS7;
    case DataBits::dbEight:
        break;
    }
    return CS8;
}

tcflag_t ParityFlags(ParityBits parity)
{
    switch (parity) {
    case ParityBits::prNone:
        break;
    case ParityBits::prOdd:
        return PARENB | PARODD;
    case ParityBits::prEven:
        return PARENB;
    case ParityBits::prMark:
        return PARENB | CMSPAR | PARODD;
    case ParityBits::prSpace:
        return PARENB | CMSPAR;
    }
    return 0;
}

// Raw 8-bit transfer: no byte is translated, dropped, doubled or taken as a signal; received
// characters are not checked for parity.
void MakeRaw(termios2& t)
{
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                           ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag = 0;
    t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                           ECHOKE | IEXTEN | NOFLSH | TOSTOP | XCASE);
}

void SetSpeed(termios2& t, int baud)
{
    t.c_cflag &= ~tcflag_t(CBAUD | CIBAUD); // input speed follows output speed
    const auto standard = std::find_if(std::begin(kStandardSpeeds), std::end(kStandardSpeeds),
                                       [baud](const StandardSpeed& s) { return s.baud == baud; });
    t.c_cflag |= standard != std::end(kStandardSpeeds) ? standard->code : tcflag_t(BOTHER);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
}

bool SpeedTaken(const termios2& wanted, const termios2& taken, int baud)
{
    if ((wanted.c_cflag & CBAUD) != BOTHER)
        return (taken.c_cflag & CBAUD) == (wanted.c_cflag & CBAUD);
    return std::abs(static_cast<long long>(taken.c_ospeed) - baud) * 100 <=
           static_cast<long long>(baud) * kSpeedTolerancePercent;
}

// ENOTTY or EINVAL: the device has no modem lines to set, as a pseudo-terminal.
int SetModemLine(int fd, int line, bool on)
{
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || errno == ENOTTY || errno == EINVAL)
        return 0;
    return errno;
}

int SetModemLines(int fd, const FlowControlSettings& f)
{
    if (int error = SetModemLine(fd, TIOCM_DTR, f.ControlDTR == DtrControl::dtrEnable))
        return error;
    if (f.ControlRTS == RtsControl::rtsHandshake) // the kernel drives RTS
        return 0;
    return SetModemLine(fd, TIOCM_RTS, f.ControlRTS == RtsControl::rtsEnable);
}

} // namespace

Claim::~Claim()
{
    Release();
}

int Claim::Acquire(const QString& path, Access access)
{
    Release();
    const int mode = access == Access::ReceiveOnly ? O_RDONLY : O_RDWR;
    const int fd =
        ::open(QFile::encodeName(path).constData(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    int exclusive = 0;
    struct stat status = {};
    if (!isatty(fd))
        error = ENOTTY;
    else if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        error = EBUSY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &status) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    // Pseudo-terminal slaves: the Unix 98 majors 136 to 143, and the old BSD major 3.
    const unsigned int deviceMajor = major(status.st_rdev);
    pseudoTerminal_ = (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3;
    return 0;
}

void Claim::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pseudoTerminal_ = false;
}

int ApplyLineSettings(int fd, const PortSettings& settings, bool pseudoTerminal)
{
    if (!Expressible(settings))
        return EINVAL;
    termios2 before = {};
    if (int error = Get(fd, before))
        return error;

    const FlowControlSettings& flow = settings.FlowControl;
    const int baud = BaudRateValue(settings.Baud);
    termios2 wanted = before;
    MakeRaw(wanted);
    if (flow.XonXoffOut)
        wanted.c_iflag |= IXON;
    if (flow.XonXoffIn)
        wanted.c_iflag |= IXOFF;
    wanted.c_cc[VSTART] = flow.XonChar;
    wanted.c_cc[VSTOP] = flow.XoffChar;
    wanted.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    wanted.c_cflag |= CREAD | CLOCAL | SizeFlag(settings.Data) | ParityFlags(settings.Parity);
    if (settings.Stop != StopBits::sbOneStopBit)
        wanted.c_cflag |= CSTOPB;
    if (flow.OutCTSFlow)
        wanted.c_cflag |= CRTSCTS;
    SetSpeed(wanted, baud);

    // The kernel reports success when it took any part of the request: read it back.
    int error = Set(fd, wanted);
    termios2 taken = {};
    if (error == 0)
        error = Get(fd, taken);
    if (error == 0) {
        // A pseudo-terminal always frames 8 bits without parity: there is no line to frame.
        tcflag_t checked = CSTOPB | CRTSCTS;
        if (!pseudoTerminal)
            checked |= CSIZE | PARENB | PARODD | CMSPAR;
        const tcflag_t inputChecked = IXON | IXOFF | INPCK | ISTRIP | ICRNL | INLCR | IGNCR;
        if ((taken.c_cflag & checked) != (wanted.c_cflag & checked) ||
            (taken.c_iflag & inputChecked) != (wanted.c_iflag & inputChecked) ||
            (taken.c_oflag & OPOST) != 0 || !SpeedTaken(wanted, taken, baud))
            error = EINVAL;
    }
    if (error == 0)
        error = SetModemLines(fd, flow);
    if (error != 0)
        Set(fd, before);
    return error;
}

int ApplyTimeouts(int fd)
{
    termios2 t = {};
    if (int error = Get(fd, t))
        return error;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return Set(fd, t);
}

int SetReadMinimum(int fd, std::int64_t count)
{
    termios2 t = {};
    if (int error = Get(fd, t))
        return error;
    t.c_cc[VMIN] = static_cast<cc_t>(std::clamp<std::int64_t>(count, 0, 255));
    t.c_cc[VTIME] = 0;
    return Set(fd, t);
}

std::int64_t InputWaiting(int fd)
{
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -errno;
}

int Purge(int fd)
{
    return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno;
}

std::int64_t HandOver(int fd, const std::uint8_t* data, std::int64_t count)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(count));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

std::int64_t TakeWaiting(int fd, std::uint8_t* data, std::int64_t count)
{
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return -errno;
        if (polled == 0 || !(ready.revents & POLLIN))
            return 0;
        const ssize_t n = ::read(fd, data, static_cast<std::size_t>(count));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    }
}

// TIOCOUTQ on a terminal is SIOCOUTQ on a socket: one request serves both.
std::int64_t OutputHeld(int fd)
{
    int held = 0;
    if (ioctl(fd, TIOCOUTQ, &held) != 0)
        return -errno;
    return held;
}

int DropOutput(int fd)
{
    return ioctl(fd, TCFLSH, TCOFLUSH) == 0 ? 0 : errno;
}

int ResetOnClose(int fd)
{
    const linger reset{1, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0 ? 0 : errno;
}

int NotOpenCode()
{
    return EBADF;
}

int TimedOutCode()
{
    return ETIMEDOUT;
}

int OpenFailureCode(int serialPortError)
{
    switch (static_cast<QSerialPort::SerialPortError>(serialPortError)) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    // The device itself opened for the claim, so what Qt refused is its lock: another holder.
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::UnsupportedOperationError:
        return ENOTTY;
    default:
        return EIO;
    }
}

int LossCode(int fd)
{
    termios2 t = {};
    const int error = Get(fd, t);
    return error != 0 ? error : EIO;
}

bool MeansDeviceGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace olvenor::device_line
