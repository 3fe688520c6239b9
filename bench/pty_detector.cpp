/*
 * Runs a thread that reads requests from the master end of the pseudo-terminal, answers them after
 * a delay and records the exchanges. The constructor starts it once the line and the wake pipe
 * exist; Serve gathers bytes and hands them to Answer, which cuts out whole requests and replies
 * to them. The record is shared with callers of Exchanges and DataReplies under mutex_. The
 * destructor wakes the thread through the pipe and joins it before the pipe is closed.
 */
#include "bench/pty_detector.h"

#include "protocol/bcd_value.h"
#include "protocol/crc.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace bench {

namespace {

constexpr unsigned char kAddress = 1;
constexpr std::size_t kRequestLength = 8;

} // namespace

PtyDetector::PtyDetector()
{
    // On failure path_ stays empty and no thread runs, which the destructor tells by joinable().
    if (!line_.Valid() || pipe(wake_) != 0)
        return;
    master_ = line_.MasterDescriptor();
    path_ = line_.Path();
    thread_ = std::thread([this] { Serve(); });
}

PtyDetector::~PtyDetector()
{
    if (thread_.joinable()) {
        const char stop = 0;
        // Serve waits in poll() without a timeout; a byte in the pipe makes it return, and its
        // value is not read.
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::vector<PtyDetector::Exchange> PtyDetector::Exchanges() const
{
    const std::lock_guard lock(mutex_);
    return exchanges_;
}

std::size_t PtyDetector::DataReplies() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(exchanges_.begin(), exchanges_.end(),
                      [](const Exchange& e) { return e.kind == Kind::Data; }));
}

void PtyDetector::Serve()
{
    std::vector<unsigned char> pending;
    for (;;) {
        pollfd ready[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0)
            continue;
        if (ready[1].revents)
            return;
        std::array<unsigned char, 256> buffer{};
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        Answer(pending);
    }
}

// Takes whole requests off the front of what was read; a byte that starts no valid request is
// dropped, as a detector resynchronises on a noisy line.
void PtyDetector::Answer(std::vector<unsigned char>& pending)
{
    // Fewer than 8 bytes stay in pending for the next read, so a request arriving as 5 + 3 bytes
    // is answered after the second.
    while (pending.size() >= kRequestLength) {
        const std::vector<unsigned char> request(pending.begin(), pending.begin() + kRequestLength);
        if (request[0] != kAddress || request[1] != 0x03 || !olvenor::CrcIntact(request)) {
            pending.erase(pending.begin());
            continue;
        }
        pending.erase(pending.begin(), pending.begin() + kRequestLength);
        const auto seen = Clock::now();
        // Register and count come high byte first: 0x00 0x23 is register 35.
        const int first = request[2] << 8 | request[3];
        const int count = request[4] << 8 | request[5];

        std::vector<unsigned char> reply{kAddress, 0x03};
        Kind kind;
        int value = 0;
        if (first == 0 && count == 2) {
            kind = Kind::Data;
            value = nextValue_;
            // Runs from 1 to 999 and then starts again, since 999 % 999 + 1 is 1.
            nextValue_ = nextValue_ % 999 + 1;
            const olvenor::BcdValue bcd = olvenor::FloatToBcd(value);
            reply.push_back(4);
            reply.insert(reply.end(), bcd.bytes.begin(), bcd.bytes.end());
        } else if (first == 35 && count == 1) {
            kind = Kind::Status;
            reply = {kAddress, 0x03, 2, 0, 0}; // byte count, then the status register
        } else {
            // Any other intact read request gets no reply and no entry in the record.
            continue;
        }
        olvenor::AppendCrc(reply);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 12000)(random_)));
        const auto sent = Clock::now();
        const ssize_t written = ::write(master_, reply.data(), reply.size());
        if (written != static_cast<ssize_t>(reply.size()))
            continue;
        // Locked only after the delay and the write, so that callers copying the record do not
        // wait them out.
        const std::lock_guard lock(mutex_);
        exchanges_.push_back({kind, seen, sent, value});
    }
}

} // namespace bench
