/*
 * A writer thread sends one fixed 9-byte reply at a time into a pseudo-terminal's master while the
 * calling thread waits in poll() on its slave; a sample is the gap from the stamp before the write
 * to poll()'s return. The two threads share three atomics: the stamp, the count of replies drained
 * and a flag that the reader has stopped. They go in lock step, so a single stamp is enough.
 */
#include "bench/bare_line_latency.h"

#include "testing/pseudo_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace bench {

std::vector<double> BareLineLatencies(std::size_t samples)
{
    using Clock = std::chrono::steady_clock;
    olvenor::testing::PseudoTerminal line;
    const int reader = line.Valid() ? olvenor::testing::OpenRawTerminal(line.Path()) : -1;
    if (reader < 0)
        return {};

    std::vector<double> latencies;
    std::atomic<Clock::rep> sent{0};
    std::atomic<std::size_t> repliesRead{0};
    std::atomic<bool> readerGone{false};
    std::thread writer([&] {
        std::mt19937 random(20240601);
        const std::array<unsigned char, 9> reply{1, 3, 4, 0, 0, 0, 1, 0, 0};
        for (std::size_t i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 12000)(random)));
            sent = Clock::now().time_since_epoch().count();
            if (::write(line.MasterDescriptor(), reply.data(), reply.size()) !=
                static_cast<ssize_t>(reply.size()))
                return;
            // The next write only once this one was read, so each stamp belongs to one reply.
            while (repliesRead <= i && !readerGone)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::array<unsigned char, 64> buffer{};
    while (latencies.size() < samples) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 2000) <= 0)
            break; // the writer failed
        const auto now = Clock::now().time_since_epoch().count();
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::duration(now - sent.load())).count());
        std::size_t got = 0;
        // A reply may come in pieces. What is left of it must be drained here, or the next poll()
        // would return at once on old bytes.
        while (got < 9) {
            const ssize_t n = ::read(reader, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        ++repliesRead;
    }
    // Set before join(): a writer still waiting for its reply to be read would otherwise never
    // leave its inner loop.
    readerGone = true;
    writer.join();
    ::close(reader);
    return latencies;
}

} // namespace bench
