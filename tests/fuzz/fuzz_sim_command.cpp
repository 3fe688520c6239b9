// Whatever comes in on the simulator's control channel: the bytes are cut into lines within
// their bound, each line is a command or one error that changes nothing, and a command carried
// out leaves every detector reporting a number.

#include "sim/bus.h"
#include "sim/bus_commands.h"
#include "sim/command_lines.h"
#include "sim/control_command.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace olvenor::sim;

[[noreturn]] void Broken(const char* what, std::string_view line)
{
    std::fprintf(stderr, "invariant broken: %s; line '%.*s'\n", what, static_cast<int>(line.size()),
                 line.data());
    std::abort();
}

bool Printable(std::string_view text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::vector<BusMemberSettings> Members()
{
    std::vector<BusMemberSettings> members(2);
    members[0].detector.address = 1;
    members[1].detector.address = 17;
    members[1].detector.sensor.t90 = 5.0;
    members[1].detector.sensor.noise = 0.1;
    members[1].detector.sensor.driftPerSecond = 0.2;
    return members;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte chooses the pieces the bytes come in, as reads from a FIFO do.
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    constexpr std::size_t kLongest = 64;
    CommandLines lines(kLongest);
    DetectorBus bus(Members(), Moment{});
    Moment now{};
    const auto take = [&](const CommandLines::Piece& cut) {
        if (cut.text.size() > kLongest)
            Broken("a line past its bound", cut.text);
        if (cut.kind != CommandLines::Piece::Kind::Line)
            return;
        const ParsedCommand parsed = ParseControlCommand(cut.text);
        if (parsed.command && !parsed.error.empty())
            Broken("a command with an error", cut.text);
        if (!Printable(parsed.error))
            Broken("an error that carries a control character", cut.text);
        if (!parsed.command)
            return;
        now += std::chrono::milliseconds(250);
        const CommandOutcome outcome = CarryOut(bus, *parsed.command, now);
        if (outcome.lines.empty())
            Broken("a command without an answer", cut.text);
        for (std::size_t i = 0; i < bus.size(); ++i) {
            Detector& detector = bus.detector(i);
            detector.advanceTo(now + std::chrono::seconds(3));
            if (!std::isfinite(detector.reading()) || (detector.statusBits() & ~0x07) != 0)
                Broken("a detector with no number to report", cut.text);
        }
    };
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        for (const CommandLines::Piece& cut : lines.feed(bytes.substr(at, piece)))
            take(cut);
    if (const auto rest = lines.end())
        take(*rest);
    return 0;
}
