// olvenor-sim: a simulated Olvenor detector on a pseudo-terminal or a serial device.

#include "olvenor_version.h"
#include "sim/bus.h"
#include "sim/detector.h"
#include "sim/hex_text.h"
#include "sim/line.h"
#include "sim/link_name.h"
#include "sim/options.h"
#include "sim/reply_faults.h"
#include "sim/stop_signal.h"
#include "sim/wire_collision.h"
#include "sim/wire_log.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace olvenor::sim;

// Returned when Run throws; a stop by signal ends with 0.
constexpr int kExitLineFailure = 1;
// For arguments that ParseOptions refuses, before a line is opened.
constexpr int kExitUsage = 2;

// Serves requests until a stop signal.
void Serve(const SimOptions& options, Line& line, const StopSignal& stop)
{
    DetectorBus bus(BusMembers(options), Detector::Clock::now());
    ReplyFaults faults(options.faults);
    // Needed before the first receive: until then the line knows only address 1, and requests to
    // other slaves would come back as NotForUs.
    line.setAddresses(bus.addresses());

    while (!stop.requested()) {
        const Received received = line.receive(stop);
        if (received.status == ReceiveStatus::Stopped)
            return;
        if (received.status == ReceiveStatus::LineEvent) {
            LogEvent(received.note);
            continue;
        }
        // Frames for other addresses and broken ones are logged with the reason and never reach
        // the bus, so they don't advance the gas.
        if (received.status != ReceiveStatus::Frame) {
            LogReceived(received.bytes, received.note);
            continue;
        }
        LogReceived(received.bytes);

        const BusAnswer answer = bus.answer(received.bytes, Detector::Clock::now());
        // The request just handled may have moved a slave. After a move from 1 to 5 the line must
        // know 5 before the next receive, or it would drop requests to the new address.
        line.setAddresses(bus.addresses());
        for (const std::string& note : answer.notes)
            LogEvent(note);
        if (answer.replies.empty())
            continue;

        // Replies are merged before the faults are applied, so a delay, a split or a drop acts on
        // the one byte sequence that goes out.
        std::vector<std::uint8_t> onWire = CollideOnWire(answer.replies);
        if (answer.replies.size() > 1)
            LogEvent("ответили сразу " + std::to_string(answer.replies.size()) +
                     " датчика, ответы наложились на линии");
        const ShapedReply reply = faults.shape(std::move(onWire));
        if (reply.dropped) {
            LogEvent("ответ " + HexText(reply.bytes) + " не отправлен: " + reply.note);
            continue;
        }
        // False means a stop came during the delay or between pieces. The reply may have gone out
        // in part, so it isn't logged as sent.
        if (!line.send(reply, options.pace, stop))
            return;
        LogSent(reply.bytes, reply.note);
    }
}

std::string LineDescription(const SimOptions& options, const std::string& path)
{
    // Without a bus list the single detector's address is shown; a list of 1, 2, 2 reads "1,2,2",
    // repeats kept.
    if (options.bus.empty())
        return "датчик на " + path + ", адрес " + std::to_string(options.detector.address);
    std::string addresses;
    for (int address : options.bus)
        addresses += (addresses.empty() ? "" : ",") + std::to_string(address);
    return "датчики на " + path + ", адреса " + addresses;
}

int Run(const SimOptions& options)
{
    // Locals are destroyed in reverse order: the link goes first, then the line closes, and the
    // stop signal outlives both.
    const StopSignal stop;
    std::unique_ptr<Line> line = options.devicePath.empty()
                                     ? Line::CreatePseudoTerminal(options.baud)
                                     : Line::OpenDevice(options.devicePath, options.baud);
    std::optional<LinkName> link;
    // Comes after the line is open, because a pseudo-terminal's path is known only then. If this
    // throws, unwinding closes the line.
    if (!options.linkPath.empty())
        link.emplace(options.linkPath, line->path());

    // The one line on stdout: scripts and tests read the port to use from it.
    std::printf("%s\n", (link ? options.linkPath : line->path()).c_str());
    // Output to a pipe is normally held in a buffer, so without the flush a waiting script might
    // not see the path until exit.
    std::fflush(stdout);
    LogEvent(LineDescription(options, line->path()) + ", " + std::to_string(options.baud) +
             " бит/с");

    Serve(options, *line, stop);
    LogEvent("остановлен");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "olvenor-sim: %s\nСправка: olvenor-sim --help\n",
                     parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options->help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options->version) {
        std::printf("olvenor-sim %s\n", OLVENOR_VERSION);
        return 0;
    }
    // By the time the handler prints, unwinding has already removed the link and closed the line.
    try {
        return Run(*parsed.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "olvenor-sim: %s\n", error.what());
        return kExitLineFailure;
    }
}
