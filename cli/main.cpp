// olvenor-cli: the detector from a terminal, for scripts, production lines and monitoring.

#include "cli/command_line.h"
#include "cli/command_run.h"
#include "cli/default_port.h"
#include "cli/detector_record.h"
#include "cli/listen_run.h"
#include "cli/procedure_cli_run.h"
#include "cli/records.h"
#include "cli/register_run.h"
#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/program/qt_translation.h"
#include "core/program/stop_signals.h"
#include "core/session/line_session.h"
#include "olvenor_version.h"
#include "record/record_time.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kExitUsage = 2;
// The same number as ExitStatusOf gives for PortFailed, so a script sees one status whether the
// port is missing before the run or fails during it.
constexpr int kExitPort = 3;

void PrintLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

// A refused command line: its one message, and where the usage is told.
int UsageFailure(const QString& message)
{
    PrintLine(stderr, QStringLiteral("olvenor-cli: ") + message);
    PrintLine(stderr, QStringLiteral("Справка: olvenor-cli --help"));
    return kExitUsage;
}

// Starts the run on the event loop and ends with its exit status (as `status` makes it); a stop
// signal is its to handle.
template <typename CliRun>
int Run(
    CliRun& run, std::function<int(int)> status = [](int given) { return given; })
{
    QObject::connect(&run, &CliRun::Finished, QCoreApplication::instance(),
                     [status](int given) { QCoreApplication::exit(status(given)); });
    const olvenor::StopSignalWatch stopSignals([&run](int signal) { run.Stop(signal); });
    QTimer::singleShot(0, &run, &CliRun::Start);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace olvenor;
    using namespace olvenor::cli;

    ReadLocalTimeZoneOnce();
    // A certificate is laid out with Qt's fonts and PDF writer, which need a Qt Gui application;
    // without a display it renders off screen. Every other run stays on Qt Core.
    bool certificate = false;
    for (int i = 1; i < argc; ++i)
        certificate = certificate || QByteArray(argv[i]) == "--certificate" ||
                      QByteArray(argv[i]).startsWith("--certificate=");
    if (certificate && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application =
        certificate ? std::make_unique<QGuiApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParsedCommandLine parsed = [&arguments] {
        const QtTranslation parserLanguage(ProgramLanguage());
        return ParseCommandLine(arguments, QLocale().decimalPoint());
    }();
    if (!parsed.options)
        return UsageFailure(parsed.error);
    const CliOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("olvenor-cli %s\n", OLVENOR_VERSION);
        return 0;
    }

    if (WorksOnRegister(options.command)) {
        RecordOutput output(options.format, CsvColumns(options.command), stdout);
        return RunRegisterCommand(options, output, stderr, QDate::currentDate());
    }

    PortMap map;
    const QString portName = PortMap::PortNames().constFirst();
    if (options.port.isEmpty()) {
        if (FirstUsbAdapter(map).isEmpty()) {
            PrintLine(stderr, QStringLiteral("olvenor-cli: USB-адаптер последовательного порта не "
                                             "найден (/dev/ttyUSB*, /dev/ttyACM*); укажите порт: "
                                             "--port УСТРОЙСТВО"));
            return kExitPort;
        }
    } else if (QString why; !map.SetDevice(portName, options.port, &why)) {
        // The parser takes only a port the map takes; never the default port instead.
        return UsageFailure(QStringLiteral("--port: ") + why);
    }
    const QString device = map.DevicePath(portName);

    // A reader that has gone (a closed pipe) is a failed write, reported, not a killed program
    // that leaves its port unclosed.
    std::signal(SIGPIPE, SIG_IGN);

    RecordOutput output(options.format, CsvColumns(options.command), stdout);
    LineSession session(map);
    if (options.command == CliCommand::Listen) {
        // The port is only ever opened for receiving: the listening lease opens it so.
        ListenRun listen(options, session, device, output);
        return Run(listen);
    }
    if (options.command == CliCommand::Calibrate || options.command == CliCommand::BumpTest) {
        ProcedureCliRun procedure(options, session, portName, device, output, stderr);
        return Run(procedure);
    }
    CommandRun run(options, session, device, output);
    DetectorRecord record(options, device, stderr);
    run.OnDetectorChange([&record](const DetectorChange& change) { record.Changed(change); });
    // What the detector did and the register did not take is no success.
    return Run(run, [&record](int status) {
        return status == 0 && record.Failed() ? kExitRegister : status;
    });
}
