// The window's response while its line is stalled: the real window polls a pseudo-terminal whose
// other end has sent XOFF (XON/XOFF output flow), so no request leaves and each fails after its
// write allowance. Meanwhile a thread posts an event to the window every few milliseconds and
// the time until the window handles it is recorded. The reference, measured in the same run on
// a line held the same way, is the blocking write the window used to do: each byte of each poll
// written from the window's thread, waiting for room until the allowance (100 ms per byte plus
// 1000 ms) runs out.
//
// Usage: bench_stalled_line [SECONDS]

#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "protocol/crc.h"
#include "record/record_time.h"
#include "testing/pseudo_terminal.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using olvenor::testing::PseudoTerminal;

constexpr std::chrono::milliseconds kPostEvery{5};
constexpr int kPollEveryMs = 300;
constexpr int kAllowancePerByteMs = 100;
constexpr int kAllowanceConstantMs = 1000;

struct Responses {
    std::vector<double> ms; // from posting to handling, per event
    int handled = 0;
};

// Posts an event to the receiver's thread every few milliseconds for the given time, each
// stamped with the moment it was posted; the event loop runs meanwhile.
Responses MeasureResponses(QObject& receiver, int seconds)
{
    const auto responses = std::make_shared<Responses>();
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(
                &receiver,
                [responses, posted] {
                    responses->ms.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                    ++responses->handled;
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(kPostEvery);
        }
    });
    RunEventLoopFor(seconds * 1000);
    stop = true;
    poster.join();
    RunEventLoopFor(2 * (kAllowanceConstantMs + 8 * kAllowancePerByteMs)); // the last ones in
    return *responses;
}

// The write the window used to do, kept here as the reference: one byte at a time, each waiting
// for room until its allowance runs out; a byte that runs out of time ends the request.
bool BlockingWriteByte(int fd, std::uint8_t byte)
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kAllowancePerByteMs + kAllowanceConstantMs);
    for (;;) {
        if (::write(fd, &byte, 1) == 1)
            return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left));
    }
}

// A held pseudo-terminal with XON/XOFF output flow on its slave, the slave's output stopped.
bool HoldWithXoff(PseudoTerminal& pty, int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_iflag |= IXON;
    return tcsetattr(fd, TCSANOW, &t) == 0 && pty.HoldSlaveOutputWithXoff();
}

std::string Summary(const Responses& r)
{
    return Text("worst %.1f ms, p99 %.1f ms, median %.2f ms (%d events)", Percentile(r.ms, 100),
                Percentile(r.ms, 99), Median(r.ms), r.handled);
}

} // namespace

int main(int argc, char** argv)
{
    olvenor::ReadLocalTimeZoneOnce(); // as the program does at its start
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 6;

    // The window: its poll every 300 ms of free ticks, each request failing after 1.8 s.
    Responses window;
    QString box;
    {
        PseudoTerminal windowLine{PseudoTerminal::Options{.holdSlave = true}};
        ToolSession session(windowLine.Path(), TickSource::Driver);
        if (!session.Failure().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(session.Failure()));
            return 1;
        }
        olvenor::PortSettings settings = session.Window().Session().Port().Settings();
        settings.FlowControl.XonXoffOut = true;
        session.Window().Session().ChangePortSettings(
            [&settings](olvenor::ComPort& port) { port.ApplyChoices(settings); });
        if (!windowLine.HoldSlaveOutputWithXoff()) {
            std::fprintf(stderr, "the window's line could not be held\n");
            return 1;
        }
        session.StartEngine(true);
        window = MeasureResponses(session.Window(), seconds);
        if (const QMessageBox* shown = session.Window().Errors().CurrentBox())
            box = shown->text();
    }

    // The reference: a poll every 300 ms, each written byte by byte from the window's thread.
    PseudoTerminal referenceLine{PseudoTerminal::Options{.holdSlave = true}};
    if (!HoldWithXoff(referenceLine, referenceLine.SlaveDescriptor())) {
        std::fprintf(stderr, "the reference line could not be held\n");
        return 1;
    }
    std::vector<std::uint8_t> frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    olvenor::AppendCrc(frame);
    QTimer blockingPoll;
    blockingPoll.setInterval(kPollEveryMs);
    int failedWrites = 0;
    QObject::connect(&blockingPoll, &QTimer::timeout, [&] {
        for (const std::uint8_t byte : frame) {
            if (!BlockingWriteByte(referenceLine.SlaveDescriptor(), byte)) {
                ++failedWrites;
                break;
            }
        }
    });
    blockingPoll.start();
    QObject receiver;
    const Responses blocking = MeasureResponses(receiver, seconds);
    blockingPoll.stop();

    const double worst = Percentile(window.ms, 100);
    Print({"12", "window's worst response, line stalled (XOFF)",
           Summary(window) + "; the error box: " +
               (box.isEmpty() ? std::string("none")
                              : box.replace(QStringLiteral("\n\n"), QStringLiteral("\n"))
                                    .replace('\n', QStringLiteral(" / "))
                                    .toStdString()),
           "blocking write of the old port, same line held: " + Summary(blocking) +
               Text(" (%d requests failed)", failedWrites),
           "under 150 ms", Verdict(worst < 150),
           Text("the window polls a pseudo-terminal held by XOFF with XON/XOFF output flow for "
                "%d s; a thread posts an event to it every %lld ms and the time until it is "
                "handled is recorded; the reference writes each 8-byte poll byte by byte on the "
                "window's thread every %d ms, each byte allowed %d ms + %d ms",
                seconds, static_cast<long long>(kPostEvery.count()), kPollEveryMs,
                kAllowancePerByteMs, kAllowanceConstantMs)});
    return 0;
}
