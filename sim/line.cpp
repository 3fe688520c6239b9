#include "sim/line.h"

#include "protocol/line_framer.h"
#include "sim/pseudo_terminal.h"
#include "sim/raw_terminal.h"

#include <modbus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace olvenor::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Frames are told apart by silence on an RTU line; after a broken frame everything up to the
// next quiet spell belongs to it. Generous against scheduling jitter on a pseudo-terminal, far
// below the tool's one request per second.
constexpr std::chrono::milliseconds kQuietSpell{20};
constexpr std::chrono::milliseconds kLongestDiscard{1000};
constexpr std::chrono::microseconds kShortestPause{5000};
// Beyond a reply's own time on the wire, how long the line may keep it waiting before it is
// given up: a master that never reads would otherwise hold the simulator for good.
constexpr std::chrono::milliseconds kWriteAllowance{1000};

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The number of bytes libmodbus takes as one request, found from its function code the way
// libmodbus does: it never reads past that, so a frame it rejected can be logged whole.
std::size_t RequestLengthAsRead(const std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH>& frame)
{
    const std::uint8_t function = frame[1];
    std::size_t meta = 0;
    std::size_t data = 0;
    if (function <= MODBUS_FC_WRITE_SINGLE_REGISTER) {
        meta = 4;
    } else if (function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
               function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        meta = 5;
        data = frame[6];
    } else if (function == MODBUS_FC_MASK_WRITE_REGISTER) {
        meta = 6;
    } else if (function == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
        meta = 9;
        data = frame[10];
    }
    return std::min(frame.size(), 2 + meta + data + 2); // address, function ... CRC
}

} // namespace

std::unique_ptr<Line> Line::CreatePseudoTerminal(int baud)
{
    PseudoTerminal terminal = OpenPseudoTerminal(baud);
    return std::unique_ptr<Line>(
        new Line(terminal.master, std::move(terminal.hold), terminal.path, baud));
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path, int baud)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        Fail("не удалось открыть " + path);
    termios saved{};
    try {
        if (::tcgetattr(fd, &saved) != 0)
            Fail(path + ": не последовательный порт");
        MakeRaw(fd, baud, true);
        ::tcflush(fd, TCIOFLUSH);
    } catch (...) {
        ::close(fd);
        throw;
    }
    auto line = std::unique_ptr<Line>(new Line(fd, nullptr, path, baud));
    line->deviceSettings_ = saved;
    return line;
}

Line::Line(int fd, std::unique_ptr<SlaveHold> hold, std::string path, int baud)
    : fd_(fd), hold_(std::move(hold)), path_(std::move(path)), baud_(baud),
      // Ten bits a character: start, eight data bits, stop.
      frameSilence_(LineFramer::SilenceAt(baud, 10)),
      longestPause_(std::max(frameSilence_, kShortestPause))
{
    renewContext();
}

Line::~Line()
{
    modbus_free(context_);
    if (deviceSettings_)
        ::tcsetattr(fd_, TCSADRAIN, &*deviceSettings_);
    hold_.reset();
    ::close(fd_);
}

void Line::renewContext()
{
    // The descriptor is ours; libmodbus only reads requests from it.
    modbus_t* context = modbus_new_rtu(path_.c_str(), baud_, 'N', 8, 1);
    if (context == nullptr)
        Fail("modbus_new_rtu");
    modbus_set_socket(context, fd_);
    modbus_set_slave(context, addresses_.front());
    // A pause that long inside a frame ends it, torn.
    modbus_set_byte_timeout(context, 0, static_cast<std::uint32_t>(longestPause_.count()));
    modbus_free(context_);
    context_ = context;
}

void Line::setAddresses(std::vector<int> addresses)
{
    if (addresses.empty())
        throw std::logic_error("a line without slaves");
    addresses_ = std::move(addresses);
    modbus_set_slave(context_, addresses_.front());
}

Received Line::receive(const StopSignal& stop, std::span<pollfd> side, int timeoutMs)
{
    std::vector<pollfd> watched = {
        {fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}, {hold_ ? hold_->closeWatchFd() : -1, POLLIN, 0}};
    watched.insert(watched.end(), side.begin(), side.end());
    for (;;) {
        for (pollfd& watch : watched)
            watch.revents = 0;
        const int ready = ::poll(watched.data(), watched.size(), timeoutMs);
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        if (stop.requested())
            return {};
        if (watched[2].revents & POLLIN) {
            std::string note = hold_->settleCloses();
            if (!note.empty())
                return {ReceiveStatus::LineEvent, {}, std::move(note)};
            continue;
        }
        if (watched[0].revents & POLLIN)
            break;
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            throw std::runtime_error("линия " + path_ + " закрылась");
        if (ready == 0)
            return {ReceiveStatus::Idle, {}, {}};
        bool sideReady = false;
        for (std::size_t i = 0; i < side.size(); ++i) {
            side[i].revents = watched[3 + i].revents;
            sideReady = sideReady || side[i].revents != 0;
        }
        if (sideReady)
            return {ReceiveStatus::SideReady, {}, {}};
    }

    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> frame{};
    const int length = modbus_receive(context_, frame.data());
    const int error = errno;
    if (length > 0) {
        copyToWire({frame.data(), static_cast<std::size_t>(length)});
        return closedBySilence({ReceiveStatus::Frame, {frame.begin(), frame.begin() + length}, {}},
                               stop);
    }

    Received received;
    if (length == 0) {
        // libmodbus would now take the next frame for that slave's reply and swallow it; with
        // nobody at that address it would be the tool's next request, so start afresh.
        renewContext();
        received.bytes.assign(frame.begin(), frame.begin() + RequestLengthAsRead(frame));
        copyToWire(received.bytes);
        if (std::find(addresses_.begin(), addresses_.end(), frame[0]) != addresses_.end())
            return closedBySilence(checkForAnotherSlave(std::move(received.bytes)), stop);
        received.status = ReceiveStatus::NotForUs;
        received.note = "адрес " + std::to_string(frame[0]) + " — не этому датчику, без ответа";
        return received;
    }
    if (stop.requested())
        return {};

    received.status = ReceiveStatus::Broken;
    if (error == EMBBADCRC) {
        received.bytes.assign(frame.begin(), frame.begin() + RequestLengthAsRead(frame));
        copyToWire(received.bytes);
        received.note = "ошибка CRC, без ответа";
    } else if (error == ETIMEDOUT || error == EAGAIN) {
        received.note = "кадр оборвался, без ответа";
    } else if (error == EMBBADDATA) {
        received.note = "слишком длинный кадр, без ответа";
    } else {
        throw std::runtime_error("чтение с линии " + path_ + ": " + modbus_strerror(error));
    }
    const std::vector<std::uint8_t> rest = discardUntilQuiet(stop);
    received.bytes.insert(received.bytes.end(), rest.begin(), rest.end());
    if (!rest.empty())
        received.note += "; отброшено байт до паузы: " + std::to_string(rest.size());
    return received;
}

Received Line::checkForAnotherSlave(std::vector<std::uint8_t> bytes)
{
    // libmodbus serves one slave address and put this frame aside unchecked. It checks the
    // frame again from a pipe, with a context of the address the frame names.
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        Fail("pipe");
    const ssize_t written = ::write(ends[1], bytes.data(), bytes.size());
    ::close(ends[1]); // the end of the pipe ends any read past the frame
    modbus_t* checker = modbus_new_rtu(path_.c_str(), baud_, 'N', 8, 1);
    if (checker == nullptr || written != static_cast<ssize_t>(bytes.size())) {
        ::close(ends[0]);
        modbus_free(checker);
        Fail("проверка кадра");
    }
    modbus_set_socket(checker, ends[0]);
    modbus_set_slave(checker, bytes[0]);
    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> frame{};
    const int length = modbus_receive(checker, frame.data());
    const int error = errno;
    modbus_free(checker);
    ::close(ends[0]);

    if (length > 0)
        return {ReceiveStatus::Frame, {frame.begin(), frame.begin() + length}, {}};
    return {ReceiveStatus::Broken, std::move(bytes),
            error == EMBBADCRC ? "ошибка CRC, без ответа" : "неполный кадр, без ответа"};
}

Received Line::closedBySilence(Received received, const StopSignal& stop)
{
    if (received.status != ReceiveStatus::Frame || quietAfterFrame())
        return received;
    received.status = ReceiveStatus::Broken;
    received.note = "за кадром без паузы ещё байты, без ответа";
    const std::vector<std::uint8_t> rest = discardUntilQuiet(stop);
    received.bytes.insert(received.bytes.end(), rest.begin(), rest.end());
    received.note += "; отброшено байт до паузы: " + std::to_string(rest.size());
    return received;
}

bool Line::quietAfterFrame()
{
    const auto until = Clock::now() + frameSilence_;
    for (;;) {
        const auto left = std::max(Clock::duration::zero(), until - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::ppoll(&watched, 1, &wait, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready <= 0 || !(watched.revents & POLLIN);
    }
}

std::vector<std::uint8_t> Line::discardUntilQuiet(const StopSignal& stop)
{
    std::vector<std::uint8_t> discarded;
    const auto giveUp = Clock::now() + kLongestDiscard;
    while (!stop.requested() && Clock::now() < giveUp) {
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(kQuietSpell.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(watched.revents & POLLIN))
            break;
        std::array<std::uint8_t, 256> chunk{};
        const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        copyToWire({chunk.data(), static_cast<std::size_t>(got)});
        discarded.insert(discarded.end(), chunk.begin(), chunk.begin() + got);
    }
    return discarded;
}

void Line::copyToWire(std::span<const std::uint8_t> bytes) const
{
    if (wireCopy_ && !bytes.empty())
        wireCopy_(bytes);
}

Line::SendResult Line::send(const ShapedReply& reply, bool pace, const StopSignal& stop)
{
    SendResult result;
    if (!stop.sleepUntil(Clock::now() + reply.delay)) {
        result.outcome = SendOutcome::Stopped;
        return result;
    }

    // A start bit, eight data bits and a stop bit for every byte.
    const auto byteTime =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud_));
    // What the line may take to take the reply: its time on the wire, its pauses, a second more.
    const auto deadline = Clock::now() + byteTime * static_cast<long>(reply.bytes.size()) +
                          reply.pause * static_cast<long>(reply.pieces.size()) + kWriteAllowance;
    const auto give = [&](std::size_t at, std::size_t count) {
        std::size_t written = 0;
        const Written outcome = writeAll(&reply.bytes[at], count, deadline, stop, written);
        result.written += written;
        if (outcome == Written::Stopped)
            result.outcome = SendOutcome::Stopped;
        else if (outcome == Written::TimedOut)
            result.outcome = SendOutcome::Undelivered;
        return outcome == Written::All;
    };

    std::size_t at = 0;
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        if (i > 0 && !stop.sleepUntil(Clock::now() + reply.pause)) {
            result.outcome = SendOutcome::Stopped;
            return result;
        }
        const std::size_t piece = reply.pieces[i];
        if (pace) {
            // A byte is there once its stop bit is: the first one byte time after the start.
            auto next = Clock::now() + byteTime;
            for (std::size_t k = 0; k < piece; ++k, next += byteTime) {
                if (!stop.sleepUntil(next)) {
                    result.outcome = SendOutcome::Stopped;
                    return result;
                }
                if (!give(at + k, 1))
                    return result;
            }
        } else if (!give(at, piece)) {
            return result;
        }
        at += piece;
        // On a real port the pause must follow the bytes on the wire, not in the driver.
        if (deviceSettings_)
            ::tcdrain(fd_);
    }
    return result;
}

Line::Written Line::writeAll(const std::uint8_t* bytes, std::size_t count,
                             Clock::time_point deadline, const StopSignal& stop,
                             std::size_t& written)
{
    while (count > 0) {
        if (stop.requested())
            return Written::Stopped;
        const ssize_t took = ::write(fd_, bytes, count);
        if (took > 0) {
            copyToWire({bytes, static_cast<std::size_t>(took)});
            bytes += took;
            count -= static_cast<std::size_t>(took);
            written += static_cast<std::size_t>(took);
            continue;
        }
        if (took < 0 && errno != EAGAIN && errno != EINTR)
            Fail("запись в линию " + path_);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Written::TimedOut;
        pollfd watched[2] = {{fd_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(left) + 1) < 0 && errno != EINTR)
            Fail("poll");
    }
    return Written::All;
}

} // namespace olvenor::sim
