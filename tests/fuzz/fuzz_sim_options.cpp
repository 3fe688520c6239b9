// Whatever olvenor-sim is started with (arguments cut from the input at NUL bytes): it starts
// with the options it was given or is refused with one line naming what it refused, never with
// a default in place of a value.

#include "sim/options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Broken(const char* what, const std::string& error)
{
    std::fprintf(stderr, "invariant broken: %s; message '%s'\n", what, error.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string_view> arguments;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && arguments.size() < 64) {
        const auto end = rest.find('\0');
        arguments.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }

    const olvenor::sim::ParsedOptions parsed = olvenor::sim::ParseOptions(arguments);
    if (parsed.options.has_value() == !parsed.error.empty())
        Broken("options and an error, or neither", parsed.error);
    for (char c : parsed.error) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            Broken("a message carrying a control character", parsed.error);
    }
    if (!parsed.options)
        return 0;
    const auto members = olvenor::sim::BusMembers(*parsed.options);
    const std::size_t expected = parsed.options->bus.empty() ? 1 : parsed.options->bus.size();
    if (members.size() != expected)
        Broken("a detector too many or too few", {});
    for (const auto& member : members) {
        const auto& sensor = member.detector.sensor;
        if (!(sensor.gainLow > 0 && sensor.gainLow <= sensor.gainHigh) || sensor.t90 < 0 ||
            sensor.sensitivity < 0 || sensor.noise < 0 || sensor.slowFactor < 1)
            Broken("a value outside its range taken", {});
    }
    return 0;
}
