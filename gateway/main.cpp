// olvenor-gateway: every detector of one line, polled without end and published to an MQTT
// broker (with Home Assistant's discovery) and as Prometheus metrics; run as a service.

#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/program/stop_signals.h"
#include "core/session/line_session.h"
#include "core/session/round_poller.h"
#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/metrics_server.h"
#include "gateway/mqtt_link.h"
#include "gateway/port_keeper.h"
#include "gateway/register_line.h"
#include "gateway/secret_file.h"
#include "olvenor_version.h"
#include "record/record_time.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// Both codes are promised in HelpText. This one is returned when the metrics address cannot be
// listened on; a bad option, configuration, secret file, TLS setting or port setting gives
// kExitConfig.
constexpr int kExitFailure = 1;
constexpr int kExitConfig = 2;

// Text goes out as UTF-8 whatever the locale. The flush is needed because a stream redirected to a
// file or pipe may be buffered, and a log line would otherwise appear late.
void PrintLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Complain(const QString& text)
{
    PrintLine(stderr, QStringLiteral("olvenor-gateway: ") + text);
}

// Option names and exit codes are repeated here by hand, so a change to the parser or to the kExit
// constants must be made here too.
QString HelpText()
{
    return QStringLiteral(
        "olvenor-gateway — шлюз: опрашивает все датчики Olvenor одной линии и публикует\n"
        "их показания брокеру MQTT (с обнаружением Home Assistant) и как метрики Prometheus.\n"
        "\n"
        "Запуск: olvenor-gateway --config ФАЙЛ [--check]\n"
        "\n"
        "Параметры:\n"
        "  --config ФАЙЛ   конфигурация шлюза: порт, адреса датчиков, брокер, метрики\n"
        "                  (один шлюз — одна линия — один файл; см. man olvenor-gateway)\n"
        "  --check         только проверить конфигурацию и файлы секретов и выйти\n"
        "  -h, --help      показать эту справку\n"
        "  --version       показать версию программы\n"
        "\n"
        "Пароль брокера и ключ TLS берутся только из файлов, доступных одному пользователю\n"
        "шлюза (chmod 600), и никогда — из командной строки.\n"
        "\n"
        "Код выхода: 0 — остановлен сигналом (или конфигурация верна с --check),\n"
        "1 — сбой при работе, 2 — неверная конфигурация или параметры.\n");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace olvenor;
    using namespace olvenor::gateway;

    ReadLocalTimeZoneOnce();
    // Qt's own event dispatcher: lighter than GLib's on each of the line's many wake-ups, and
    // nothing here needs GLib's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Created only after QT_NO_GLIB is in the environment, since Qt chooses its event dispatcher
    // while constructing the application.
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    // Makes "-config" mean the same as "--config" instead of a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption configOption(QStringLiteral("config"), QString(),
                                          QStringLiteral("FILE"));
    const QCommandLineOption checkOption(QStringLiteral("check"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOptions({configOption, checkOption, helpOption, versionOption});
    // parse() only reports failure, where process() would print Qt's own message and exit by
    // itself; this way the wording and the exit code stay with this function.
    if (!parser.parse(app.arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        // Option names come back without their dashes, so these are put back by length: "x" is
        // shown as "-x", "verbose" as "--verbose".
        Complain(unknown.isEmpty()
                     ? QStringLiteral("у параметра --config нет значения (файла конфигурации)")
                     : QStringLiteral("неизвестный параметр %1%2")
                           .arg(unknown.constFirst().size() == 1 ? QStringLiteral("-")
                                                                 : QStringLiteral("--"),
                                unknown.constFirst()));
        PrintLine(stderr, QStringLiteral("Справка: olvenor-gateway --help"));
        return kExitConfig;
    }
    // Help and version are answered before the checks for --config, so both work without a
    // configuration. An option that fails to parse still wins over them and gives code 2.
    if (parser.isSet(helpOption)) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("olvenor-gateway %s\n", OLVENOR_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Complain(QStringLiteral("лишний аргумент «%1»").arg(parser.positionalArguments().first()));
        PrintLine(stderr, QStringLiteral("Справка: olvenor-gateway --help"));
        return kExitConfig;
    }
    // value() would quietly take the last of several, so "--config a --config b" is refused rather
    // than running with b alone.
    if (!parser.isSet(configOption) || parser.values(configOption).size() != 1) {
        Complain(QStringLiteral("нужен один параметр --config ФАЙЛ"));
        PrintLine(stderr, QStringLiteral("Справка: olvenor-gateway --help"));
        return kExitConfig;
    }

    ConfigReading reading = ReadGatewayConfig(parser.value(configOption));
    if (!reading.config) {
        Complain(reading.error);
        return kExitConfig;
    }
    // Fills the addresses and labels of the configuration in place when it names a register's
    // line, so the const reference below is bound only once this has succeeded.
    if (const std::optional<QString> refused =
            ReadRegisterLine(*reading.config, parser.value(configOption))) {
        Complain(*refused);
        return kExitConfig;
    }
    const GatewayConfig& config = *reading.config;

    MqttLink::Settings mqtt;
    mqtt.host = config.broker.host;
    mqtt.port = config.broker.port;
    // A broker drops an existing connection when another client arrives with the same id, so
    // gateways sharing one broker need different names.
    mqtt.clientId = QStringLiteral("olvenor-gateway-") + config.name;
    mqtt.username = config.broker.username;
    mqtt.caFile = config.broker.caFile;
    mqtt.certFile = config.broker.certFile;
    mqtt.keyFile = config.broker.keyFile;
    mqtt.keepAliveSeconds = config.broker.keepAliveSeconds;
    // If the gateway vanishes without disconnecting, the broker itself publishes this payload on
    // the status topic, so subscribers don't keep seeing a stale state.
    mqtt.willTopic = GatewayStatusTopic(config.name);
    mqtt.willPayload = kOffline;
    if (!config.broker.passwordFile.isEmpty()) {
        SecretReading password = ReadPasswordFile(config.broker.passwordFile);
        if (!password.secret) {
            Complain(QStringLiteral("password_file: ") + password.error);
            return kExitConfig;
        }
        mqtt.password = std::move(*password.secret);
    }
    // The key is only checked here as a file; libmosquitto is given its path and loads it later.
    // Both secret files are examined before the --check branch, so that a check covers them.
    if (!config.broker.keyFile.isEmpty()) {
        if (const auto problem = SecretFileProblem(config.broker.keyFile)) {
            Complain(QStringLiteral("tls_key_file: ") + *problem);
            return kExitConfig;
        }
    }
    // A check ends before the MQTT client, the port or the metrics socket is created, so it can
    // run beside a working gateway on the same line.
    if (parser.isSet(checkOption)) {
        PrintLine(stdout, QStringLiteral("%1: конфигурация верна (шлюз %2, датчиков: %3)")
                              .arg(parser.value(configOption), config.name)
                              .arg(config.addresses.size()));
        // What each reading will carry, as the register or the file gave it.
        for (std::int32_t address : config.addresses) {
            // An address need not have a label, and either part of a label may be empty. Address 3
            // with tag "A" and location "B" prints "датчик 3: A (B)"; with no label, just "датчик
            // 3".
            const auto label = config.labels.find(address);
            QString line = QStringLiteral("  датчик %1").arg(address);
            if (label != config.labels.end() && !label->second.tag.isEmpty())
                line += QStringLiteral(": %1").arg(label->second.tag);
            if (label != config.labels.end() && !label->second.location.isEmpty())
                line += QStringLiteral(" (%1)").arg(label->second.location);
            PrintLine(stdout, line);
        }
        return 0;
    }

    // A broker or scraper gone away is a failed write, not a killed gateway.
    std::signal(SIGPIPE, SIG_IGN);

    // Held in an optional so that a throwing constructor can be caught while the link still lives
    // to the end of main. Declared before the gateway, it is destroyed after it.
    std::optional<MqttLink> link;
    try {
        link.emplace(mqtt);
    } catch (const std::exception& error) {
        Complain(QString::fromUtf8(error.what()));
        return kExitConfig;
    }
    mqtt.password.fill('\0');

    Gateway gateway(config, *link, [](const QString& line) { PrintLine(stderr, line); });

    PortMap map;
    const QString portName = PortMap::PortNames().constFirst();
    QString portError;
    if (!map.SetDevice(portName, config.port, &portError)) {
        Complain(QStringLiteral("port: ") + portError);
        return kExitConfig;
    }
    // The line's one owner, as in every program; its engine sends nothing here (no poll, no
    // ticks), the rounds run on a lease held for the gateway's life.
    LineSession session(map);
    // A copy, because the configuration is const and PortNum has to be the map's name rather than
    // the configured path.
    PortSettings line = config.line;
    line.PortNum = portName;
    QString settingsError;
    // The call below returns only success or failure; the reason arrives through this signal. The
    // connection is direct, so a reason emitted during the call is in settingsError when it
    // returns.
    const QMetaObject::Connection refusal =
        QObject::connect(&session, &LineSession::Failed,
                         [&settingsError](const QString& why) { settingsError = why; });
    if (!session.ChangePortSettings([&line](ComPort& port) { port.ApplyChoices(line); })) {
        Complain(QStringLiteral("порт %1: %2").arg(config.port, settingsError));
        return kExitConfig;
    }
    // The lambda writes to a local that is destroyed before the session, so it must not stay
    // connected.
    QObject::disconnect(refusal);
    PortKeeper keeper(session);
    RoundPoller poller(session, {.addresses = config.addresses,
                                 .interval = config.interval,
                                 .replyTimeout = config.replyTimeout,
                                 .repliesWhole = true});
    // All four connections are made before the keeper and poller start, so the gateway sees the
    // first opening of the port and the first exchange.
    QObject::connect(&poller, &RoundPoller::ReadingTaken, &gateway, &Gateway::TakeReading);
    QObject::connect(&poller, &RoundPoller::ExchangeEnded, &gateway, &Gateway::ExchangeEnded);
    QObject::connect(&keeper, &PortKeeper::PortOpened, &gateway, &Gateway::PortOpened);
    QObject::connect(&keeper, &PortKeeper::PortClosed, &gateway, &Gateway::PortClosed);

    // The text is built when a scrape asks for it, from the gateway's state at that moment. The
    // captured gateway is declared earlier and so outlives the server.
    MetricsServer metrics([&gateway] { return gateway.Metrics(); });
    // Port 0 means metrics are off and is not passed to Listen, which leaves a returned 0 with one
    // meaning: listening failed.
    if (config.metricsPort != 0) {
        const quint16 listening = metrics.Listen(config.metricsAddress, config.metricsPort);
        if (listening == 0) {
            Complain(QStringLiteral("метрики: не удалось слушать %1:%2")
                         .arg(config.metricsAddress.toString())
                         .arg(config.metricsPort));
            return kExitFailure;
        }
        PrintLine(stderr, QStringLiteral("метрики Prometheus: http://%1:%2/metrics")
                              .arg(config.metricsAddress.toString())
                              .arg(listening));
    }

    bool stopping = false;
    // Requests and port handling stop first, then the gateway finishes. The event loop runs on
    // until Finish calls back, and the link is still up meanwhile, so last messages can go out. A
    // repeated signal is ignored, so Finish is called once.
    const StopSignalWatch stopSignals([&](int) {
        if (stopping)
            return;
        stopping = true;
        poller.Stop();
        keeper.Stop();
        gateway.Finish([] { QCoreApplication::exit(0); });
    });
    link->Start();
    // Runs on the first pass of the event loop, after poller.Start() below has returned.
    QTimer::singleShot(0, &keeper, &PortKeeper::Start);
    poller.Start();
    const int status = app.exec();
    // Stopped only after the event loop has ended, because Finish still relies on the connection.
    // This joins the network thread before the locals are destroyed.
    link->Stop();
    return status;
}
