// olvenor-sim: a simulated Olvenor detector on a pseudo-terminal or a serial device.

#include "sim/detector.h"
#include "sim/hex_text.h"
#include "sim/line.h"
#include "sim/link_name.h"
#include "sim/options.h"
#include "sim/reply_faults.h"
#include "sim/request_handler.h"
#include "sim/stop_signal.h"
#include "sim/wire_log.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace olvenor::sim;

constexpr int kExitLineFailure = 1;
constexpr int kExitUsage = 2;

// Serves requests until a stop signal.
void Serve(const SimOptions& options, Line& line, const StopSignal& stop)
{
    Detector detector(options.detector, Detector::Clock::now());
    ReplyFaults faults(options.faults);
    line.setAddress(detector.address());

    while (!stop.requested()) {
        const Received received = line.receive(stop);
        if (received.status == ReceiveStatus::Stopped)
            return;
        if (received.status != ReceiveStatus::Frame) {
            LogReceived(received.bytes, received.note);
            continue;
        }
        LogReceived(received.bytes);

        detector.advanceTo(Detector::Clock::now());
        const int address = detector.address();
        const Answer answer = AnswerRequest(detector, options.overrides, received.bytes);
        if (detector.address() != address) {
            line.setAddress(detector.address());
            LogEvent("теперь отвечаю по адресу " + std::to_string(detector.address()));
        }
        if (!answer.note.empty())
            LogEvent(answer.note);
        if (answer.reply.empty())
            continue;

        const ShapedReply reply = faults.shape(answer.reply);
        if (reply.dropped) {
            LogEvent("ответ " + HexText(reply.bytes) + " не отправлен: " + reply.note);
            continue;
        }
        if (!line.send(reply, options.pace, stop))
            return;
        LogSent(reply.bytes, reply.note);
    }
}

int Run(const SimOptions& options)
{
    const StopSignal stop;
    std::unique_ptr<Line> line = options.devicePath.empty()
                                     ? Line::CreatePseudoTerminal(options.baud)
                                     : Line::OpenDevice(options.devicePath, options.baud);
    std::optional<LinkName> link;
    if (!options.linkPath.empty())
        link.emplace(options.linkPath, line->path());

    // The one line on stdout: scripts and tests read the port to use from it.
    std::printf("%s\n", (link ? options.linkPath : line->path()).c_str());
    std::fflush(stdout);
    LogEvent("датчик на " + line->path() + ", адрес " + std::to_string(options.detector.address) +
             ", " + std::to_string(options.baud) + " бит/с");

    Serve(options, *line, stop);
    LogEvent("остановлен");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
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
    try {
        return Run(*parsed.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "olvenor-sim: %s\n", error.what());
        return kExitLineFailure;
    }
}
