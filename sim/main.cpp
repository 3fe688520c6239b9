// olvenor-sim: a simulated Olvenor detector on a pseudo-terminal or a serial device.

#include "olvenor_version.h"
#include "sim/bus.h"
#include "sim/bus_commands.h"
#include "sim/control_channel.h"
#include "sim/control_command.h"
#include "sim/detector.h"
#include "sim/hex_text.h"
#include "sim/line.h"
#include "sim/link_name.h"
#include "sim/options.h"
#include "sim/reply_faults.h"
#include "sim/stop_signal.h"
#include "sim/tap.h"
#include "sim/wire_collision.h"
#include "sim/wire_log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace olvenor::sim;

// Any std::exception that leaves Run ends in this code, so a refused link name counts here as well
// as a line that fails.
constexpr int kExitLineFailure = 1;
constexpr int kExitUsage = 2;

// The steady clock never steps back, so the time between two of these values is not upset when the
// system time is set. The bus, its answers and the commands all get their times from here.
Moment Now()
{
    return std::chrono::duration_cast<Moment>(std::chrono::steady_clock::now().time_since_epoch());
}

void CarryOutCommands(DetectorBus& bus, const std::vector<ControlInput>& inputs)
{
    for (const ControlInput& input : inputs) {
        if (!input.error.empty()) {
            LogAnswer("ошибка: " + input.error);
            continue;
        }
        const ParsedCommand parsed = ParseControlCommand(input.text);
        if (!parsed.command && parsed.error.empty())
            continue; // a blank line or a remark
        // Logged only once the text is known not to be blank, and before the outcome, so that an
        // error or an answer stands under its command.
        LogCommand(input.text);
        if (!parsed.command) {
            LogAnswer("ошибка: " + parsed.error);
            continue;
        }
        for (const std::string& line : CarryOut(bus, *parsed.command, Now()).lines)
            LogAnswer(line);
    }
}

// Serves requests and commands until a stop signal.
void Serve(const SimOptions& options, Line& line, Tap* tap, ControlChannel& control,
           const StopSignal& stop)
{
    DetectorBus bus(BusMembers(options), Now());
    ReplyFaults faults(options.faults);
    // Until this call the line takes requests for its initial address 1 alone, so it has to come
    // before the first receive.
    line.setAddresses(bus.addresses());
    // The callback holds a bare pointer: Run owns the tap and keeps it until Serve has returned.
    if (tap != nullptr)
        line.setWireCopy([tap](std::span<const std::uint8_t> bytes) {
            if (const auto note = tap->copy(bytes))
                LogEvent(*note);
        });

    std::vector<pollfd> side;
    while (!stop.requested()) {
        side.clear();
        control.addWatches(side);
        // The control channel's descriptors come first, then the tap's. With two from the channel
        // this is 2, so first(2) goes back to the channel and subspan(2) to the tap; the two
        // addWatches calls must keep this order.
        const std::size_t tapWatches = side.size();
        if (tap != nullptr)
            tap->addWatches(side);
        const Received received = line.receive(stop, side, control.timeoutMs());
        if (received.status == ReceiveStatus::Stopped)
            return;
        // A time-out is served like a ready descriptor because the time given was the control
        // channel's own.
        if (received.status == ReceiveStatus::SideReady || received.status == ReceiveStatus::Idle) {
            const std::span<const pollfd> watched(side);
            CarryOutCommands(bus, control.serve(watched.first(tapWatches)));
            if (tap != nullptr)
                for (const std::string& note : tap->serve(watched.subspan(tapWatches)))
                    LogEvent(note);
            continue;
        }
        if (received.status == ReceiveStatus::LineEvent) {
            LogEvent(received.note);
            continue;
        }
        // Besides a frame only NotForUs and Broken are left here: logged with the reason, never
        // answered.
        if (received.status != ReceiveStatus::Frame) {
            LogReceived(received.bytes, received.note);
            continue;
        }
        LogReceived(received.bytes);

        const BusAnswer answer = bus.answer(received.bytes, Now());
        // The request may have given a detector a new address; without this the next request to it
        // would be dropped as NotForUs.
        line.setAddresses(bus.addresses());
        for (const std::string& note : answer.notes)
            LogEvent(note);
        if (answer.replies.empty())
            continue;

        std::vector<std::uint8_t> onWire = CollideOnWire(answer.replies);
        if (answer.replies.size() > 1)
            LogEvent("ответили сразу " + std::to_string(answer.replies.size()) +
                     " датчика, ответы наложились на линии");
        // Line faults act once per request on what the collision left on the wire, not on each
        // detector's reply.
        const ShapedReply reply = faults.shape(std::move(onWire));
        if (reply.dropped) {
            LogEvent("ответ " + HexText(reply.bytes) + " не отправлен: " + reply.note);
            continue;
        }
        const Line::SendResult sent = line.send(reply, options.pace, stop);
        if (sent.outcome == Line::SendOutcome::Stopped)
            return;
        if (sent.outcome == Line::SendOutcome::Undelivered) {
            LogEvent("ответ " + HexText(reply.bytes) +
                     " не доставлен: линия не принимает байты (программа не читает порт?), ушло " +
                     std::to_string(sent.written) + " из " + std::to_string(reply.bytes.size()));
            continue;
        }
        LogSent(reply.bytes, reply.note);
    }
}

std::string LineDescription(const SimOptions& options, const std::string& path)
{
    if (options.bus.empty())
        return "датчик на " + path + ", адрес " + std::to_string(options.detector.address);
    std::string addresses;
    for (int address : options.bus)
        addresses += (addresses.empty() ? "" : ",") + std::to_string(address);
    return "датчики на " + path + ", адреса " + addresses;
}

int Run(const SimOptions& options)
{
    const StopSignal stop;
    std::unique_ptr<Line> line = options.devicePath.empty()
                                     ? Line::CreatePseudoTerminal(options.baud)
                                     : Line::OpenDevice(options.devicePath, options.baud);
    // Locals are destroyed in reverse order: the control channel, the tap, this link, then the
    // line. The link is therefore gone before the pseudo-terminal it points to is closed.
    std::optional<LinkName> link;
    if (!options.linkPath.empty())
        link.emplace(options.linkPath, line->path());
    std::unique_ptr<Tap> tap;
    if (!options.tapPath.empty())
        tap = std::make_unique<Tap>(options.tapPath, options.baud);
    ControlChannel control(true, options.controlPath);

    // The one line on stdout: scripts and tests read the port to use from it.
    std::printf("%s\n", (link ? options.linkPath : line->path()).c_str());
    // Stdout into a pipe is fully buffered, so without the flush a script would not see the port
    // name until exit. The link, the tap and the control channel are set up by now.
    std::fflush(stdout);
    LogEvent(LineDescription(options, line->path()) + ", " + std::to_string(options.baud) +
             " бит/с");
    if (tap)
        LogEvent("отвод " + options.tapPath + " на " + tap->path());
    std::string commands;
    if (control.readsTerminal())
        commands = "с терминала";
    if (!options.controlPath.empty())
        commands += (commands.empty() ? "из канала " : " и из канала ") + options.controlPath;
    if (!commands.empty())
        LogEvent("команды " + commands + " (help — список команд)");

    Serve(options, *line, tap.get(), control, stop);
    LogEvent("остановлен");
    return 0;
}

// What is logged has gone out before the program does, unless stderr holds it back too long.
constexpr std::chrono::milliseconds kLastLogWrite{500};

} // namespace

int main(int argc, char** argv)
{
    // Taken before QCoreApplication, which may remove arguments it knows from argv. The views
    // point at argv's own strings, which last as long as the program.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    QCoreApplication application(argc, argv);
    // The parser's own messages (a value missing after an option...) in Russian as the rest.
    QTranslator qtTexts;
    // A failed load is no error: the parser's messages then stay in Qt's built-in English.
    if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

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
    int status = 0;
    std::string failure;
    try {
        status = Run(*parsed.options);
    } catch (const std::exception& error) {
        // Kept rather than printed at once, so that it comes out after the log lines that led up
        // to it, which FlushLog pushes out first.
        failure = error.what();
        status = kExitLineFailure;
    }
    FlushLog(kLastLogWrite);
    if (!failure.empty())
        std::fprintf(stderr, "olvenor-sim: %s\n", failure.c_str());
    return status;
}
