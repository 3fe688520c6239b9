// Whatever stands on olvenor-cli's command line (the input: a byte for the locale's decimal
// separator, then the arguments, separated by NUL bytes): it is taken or refused, never thrown
// out of; a refusal is one line with no control character in it (the terminal shows what was
// refused, a carriage return or an escape sequence written out); what is taken is within range
// and can be sent, and holds no control character; a port taken is one the run takes as given,
// never left for the default port to stand in for.

#include "cli/command_line.h"
#include "core/port/port_map.h"
#include "protocol/bcd_value.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what, const QStringList& arguments, const QString& detail = {})
{
    std::fprintf(stderr, "%s: [%s] %s\n", what,
                 arguments.join(QStringLiteral("] [")).toUtf8().constData(),
                 detail.toUtf8().constData());
    std::abort();
}

bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool Sendable(const olvenor::BcdValue& value)
{
    const double number = olvenor::BcdToFloat(value);
    return std::isfinite(number) && std::abs(number) < 1'000'000;
}

bool Address(std::int32_t address)
{
    return address >= olvenor::kMinAddress && address <= olvenor::kMaxAddress;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using olvenor::cli::CliCommand;
    if (size == 0)
        return 0;
    const QString separator = data[0] & 1 ? QStringLiteral(",") : QStringLiteral(".");
    QStringList arguments;
    if (size > 1)
        arguments = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                      static_cast<qsizetype>(size - 1))
                        .split(QChar(0));

    const olvenor::cli::ParsedCommandLine parsed =
        olvenor::cli::ParseCommandLine(arguments, separator);
    if (!parsed.options) {
        if (parsed.error.isEmpty())
            Fail("refused without a message", arguments);
        if (HasControlCharacter(parsed.error))
            Fail("a control character in the message", arguments, parsed.error);
        return 0;
    }
    if (!parsed.error.isEmpty())
        Fail("taken with a message", arguments, parsed.error);
    const olvenor::cli::CliOptions& options = *parsed.options;
    if (options.help || options.version) {
        if (options.help && options.version)
            Fail("help and version at once", arguments);
        return 0;
    }

    for (const QString& argument : arguments)
        if (HasControlCharacter(argument))
            Fail("a control character taken", arguments);
    if (!options.port.isEmpty() &&
        !olvenor::PortMap().SetDevice(QStringLiteral("COM1"), options.port, nullptr))
        Fail("a port taken that the run refuses", arguments, options.port);
    if (!Address(options.address))
        Fail("address out of range", arguments, QString::number(options.address));
    if (options.timeout.count() < 1 || options.timeout.count() > 600'000)
        Fail("time-out out of range", arguments, QString::number(options.timeout.count()));
    if (options.pollInterval.count() < 0 || options.pollInterval.count() > 86'400'000)
        Fail("interval out of range", arguments, QString::number(options.pollInterval.count()));
    if (options.pollCount && *options.pollCount < 1)
        Fail("no poll to count", arguments);
    if (options.scanFirst > options.scanLast || !Address(options.scanFirst) ||
        !Address(options.scanLast))
        Fail("scan range out of order", arguments);
    switch (options.command) {
    case CliCommand::SetThreshold:
        if (options.threshold != 1 && options.threshold != 2)
            Fail("no such threshold", arguments, QString::number(options.threshold));
        [[fallthrough]];
    case CliCommand::Zero:
    case CliCommand::Span:
        if (!Sendable(options.value.encoded))
            Fail("a value taken that cannot be sent", arguments);
        break;
    case CliCommand::SetAddress:
        if (!Address(options.newAddress) ||
            options.value.encoded != olvenor::FloatToBcd(options.newAddress))
            Fail("a new address out of range or not the one sent", arguments);
        break;
    default:
        if (options.value.encoded != olvenor::BcdValue{})
            Fail("a value for a command that sends none", arguments);
    }
    return 0;
}
