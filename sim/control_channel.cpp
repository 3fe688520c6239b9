#include "sim/control_channel.h"

#include "sim/number_text.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenor::sim {

namespace {

// Read at a time from a source, so one that never ends cannot keep the line waiting.
constexpr std::size_t kReadAtOnce = 4096;
// A terminal that belongs to another process group for now is looked at again this often.
constexpr int kTerminalRecheckMs = 500;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A FIFO nobody has open for reading: one left by a run that ended.
bool Abandoned(const std::string& path)
{
    const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == ENXIO;
}

std::string Described(const CommandLines::Piece& piece, std::size_t longest)
{
    if (piece.kind == CommandLines::Piece::Kind::TooLong)
        return "строка длиннее " + std::to_string(longest) +
               " байт отброшена до перевода строки (начало: " + Quoted(piece.text) + ")";
    return "строка без перевода строки отброшена: писавший закрыл канал, не закончив её";
}

} // namespace

ControlChannel::ControlChannel(bool fromTerminal, std::string fifoPath)
    : fifoPath_(std::move(fifoPath))
{
    if (fromTerminal && ::isatty(STDIN_FILENO) == 1) {
        terminal_.fd = STDIN_FILENO;
        // A read from a terminal this process does not have in the foreground then fails
        // instead of stopping the simulator.
        std::signal(SIGTTIN, SIG_IGN);
    }
    if (fifoPath_.empty())
        return;

    struct stat existing {};
    if (::lstat(fifoPath_.c_str(), &existing) == 0) {
        if (!S_ISFIFO(existing.st_mode))
            throw std::runtime_error(fifoPath_ + " уже существует и не является каналом (FIFO)");
        if (!Abandoned(fifoPath_))
            throw std::runtime_error("канал " + fifoPath_ + " читает другая программа");
        ::unlink(fifoPath_.c_str());
    }
    // Only its owner may give the simulator commands.
    if (::mkfifo(fifoPath_.c_str(), 0600) != 0)
        Fail("не удалось создать канал " + fifoPath_);
    struct stat made {};
    if (::lstat(fifoPath_.c_str(), &made) != 0) {
        const int error = errno;
        ::unlink(fifoPath_.c_str());
        errno = error;
        Fail("не удалось создать канал " + fifoPath_);
    }
    fifoDevice_ = made.st_dev;
    fifoInode_ = made.st_ino;
    fifo_.fd = ::open(fifoPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo_.fd < 0) {
        const int error = errno;
        ::unlink(fifoPath_.c_str());
        errno = error;
        Fail("не удалось открыть канал " + fifoPath_);
    }
}

ControlChannel::~ControlChannel()
{
    if (fifo_.fd >= 0)
        ::close(fifo_.fd);
    if (fifoPath_.empty())
        return;
    struct stat now {};
    if (::lstat(fifoPath_.c_str(), &now) == 0 && now.st_dev == fifoDevice_ &&
        now.st_ino == fifoInode_)
        ::unlink(fifoPath_.c_str());
}

bool ControlChannel::terminalIsOurs() const
{
    // A terminal that is not the controlling one of this process is read as any file.
    const pid_t foreground = ::tcgetpgrp(terminal_.fd);
    return foreground < 0 || foreground == ::getpgrp();
}

void ControlChannel::addWatches(std::vector<pollfd>& watches)
{
    terminalWaits_ = false;
    if (terminal_.fd >= 0) {
        if (terminalIsOurs())
            watches.push_back({terminal_.fd, POLLIN, 0});
        else
            terminalWaits_ = true;
    }
    if (fifo_.fd >= 0)
        watches.push_back({fifo_.fd, POLLIN, 0});
}

int ControlChannel::timeoutMs() const
{
    return terminalWaits_ ? kTerminalRecheckMs : -1;
}

std::vector<ControlInput> ControlChannel::serve(std::span<const pollfd> watches)
{
    std::vector<ControlInput> inputs;
    for (const pollfd& watch : watches) {
        if (watch.revents == 0)
            continue;
        if (watch.fd == terminal_.fd && terminal_.fd >= 0)
            read(terminal_, false, inputs);
        else if (watch.fd == fifo_.fd && fifo_.fd >= 0)
            read(fifo_, true, inputs);
    }
    return inputs;
}

void ControlChannel::read(Source& source, bool fifo, std::vector<ControlInput>& inputs)
{
    std::array<char, kReadAtOnce> buffer{};
    const ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
    if (got < 0)
        return; // nothing after all, or a terminal that is not ours
    const auto add = [&](const CommandLines::Piece& piece) {
        if (piece.kind == CommandLines::Piece::Kind::Line)
            inputs.push_back({piece.text, {}});
        else
            inputs.push_back({{}, Described(piece, source.lines.longest())});
    };
    if (got > 0) {
        for (const CommandLines::Piece& piece :
             source.lines.feed({buffer.data(), static_cast<std::size_t>(got)}))
            add(piece);
        return;
    }
    // The end: every writer of the FIFO has gone, or the terminal's input has ended.
    if (const auto rest = source.lines.end())
        add(*rest);
    if (!fifo) {
        source.fd = -1;
        return;
    }
    if (!reopenFifo())
        inputs.push_back({{},
                          "на месте канала " + Quoted(fifoPath_) +
                              " теперь другой файл: команды из него больше не принимаются"});
}

bool ControlChannel::reopenFifo()
{
    // Until it is opened again the FIFO would report its writers' end without pause.
    ::close(fifo_.fd);
    fifo_.fd = ::open(fifoPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only the FIFO made here: a file put in its place is not read as commands.
    struct stat opened {};
    if (fifo_.fd >= 0 && ::fstat(fifo_.fd, &opened) == 0 && opened.st_dev == fifoDevice_ &&
        opened.st_ino == fifoInode_)
        return true;
    if (fifo_.fd >= 0)
        ::close(fifo_.fd);
    fifo_.fd = -1;
    return false;
}

} // namespace olvenor::sim
