#include "cli/command_line.h"

#include "core/port/serial_server_address.h"
#include "protocol/address_text.h"
#include "protocol/error.h"
#include "protocol/value_text.h"

#include <QMap>

#include <cmath>
#include <tuple>
#include <utility>

namespace olvenor::cli {

namespace {

constexpr long long kMaxTimeoutMs = 600'000;
constexpr double kMaxIntervalSeconds = 86'400;

struct OptionSpec {
    const char* name;
    bool takesValue;
};

constexpr OptionSpec kOptions[] = {
    {"port", true},  {"address", true}, {"baud", true},  {"parity", true},   {"timeout", true},
    {"json", false}, {"csv", false},    {"count", true}, {"interval", true},
};

const OptionSpec* FindOption(const QString& name)
{
    for (const OptionSpec& option : kOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

struct CommandName {
    const char* name;
    CliCommand command;
};

constexpr CommandName kCommands[] = {
    {"read", CliCommand::Read},
    {"poll", CliCommand::Poll},
    {"thresholds", CliCommand::Thresholds},
    {"set-threshold", CliCommand::SetThreshold},
    {"zero", CliCommand::Zero},
    {"span", CliCommand::Span},
    {"checksum", CliCommand::Checksum},
    {"set-address", CliCommand::SetAddress},
    {"scan", CliCommand::Scan},
};

QString Quoted(const QString& text)
{
    return QStringLiteral("«%1»").arg(text);
}

// "-1.5" and "-,5" are values; "-x" and "--x" are options.
bool LooksLikeOption(const QString& argument)
{
    return argument.size() > 1 && argument.front() == QLatin1Char('-') &&
           (argument.at(1).isLetter() || argument.at(1) == QLatin1Char('-'));
}

class UsageError {
public:
    explicit UsageError(QString message) : message_(std::move(message)) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// Reads numbers as the chosen output writes them.
class NumberReader {
public:
    NumberReader(OutputFormat format, const QString& localeSeparator)
    {
        separators_.push_back(".");
        if (format == OutputFormat::Text && !localeSeparator.isEmpty() &&
            localeSeparator != QLatin1String("."))
            separators_.push_back(localeSeparator.toStdString());
        messageSeparator_ = separators_.back();
    }

    // Throws the protocol's Error for text that is no number in any accepted form.
    double Read(const QString& text) const
    {
        const std::string utf8 = text.toStdString();
        std::optional<Error> first;
        for (const std::string& separator : separators_) {
            try {
                return TextToValue(utf8, separator);
            } catch (const Error& error) {
                if (!first)
                    first = error;
            }
        }
        throw *first;
    }

    // A value for the detector, encoded; refused in the protocol's words when it cannot be sent.
    CommandValue ToSend(const QString& text) const
    {
        try {
            return {FloatToBcd(Read(text), messageSeparator_)};
        } catch (const Error& error) {
            throw UsageError(QString::fromUtf8(error.what()));
        }
    }

private:
    std::vector<std::string> separators_;
    std::string messageSeparator_;
};

std::int32_t ReadAddress(const QString& text, const QString& what)
{
    const std::optional<std::int32_t> address = ParseAddressText(text.toStdString());
    if (!address || *address < kMinAddress || *address > kMaxAddress)
        throw UsageError(QStringLiteral("%1: ожидается адрес от %2 до %3, а не %4")
                             .arg(what)
                             .arg(kMinAddress)
                             .arg(kMaxAddress)
                             .arg(Quoted(text)));
    return *address;
}

long long ReadWhole(const QString& text, long long low, long long high, const QString& complaint)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        throw UsageError(complaint.arg(Quoted(text)));
    return value;
}

BaudRate ReadBaud(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    QStringList known;
    for (int rate = static_cast<int>(BaudRate::br110); rate <= static_cast<int>(BaudRate::br256000);
         ++rate) {
        const auto baud = static_cast<BaudRate>(rate);
        if (ok && BaudRateValue(baud) == value)
            return baud;
        known << QString::number(BaudRateValue(baud));
    }
    throw UsageError(QStringLiteral("--baud: ожидается одна из скоростей %1, а не %2")
                         .arg(known.join(QStringLiteral(", ")), Quoted(text)));
}

ParityBits ReadParity(const QString& text)
{
    if (text == QLatin1String("none"))
        return ParityBits::prNone;
    if (text == QLatin1String("odd"))
        return ParityBits::prOdd;
    if (text == QLatin1String("even"))
        return ParityBits::prEven;
    throw UsageError(
        QStringLiteral("--parity: ожидается none, odd или even, а не %1").arg(Quoted(text)));
}

// "FROM-TO" or a single address.
std::pair<int, int> ReadRange(const QString& text)
{
    const QStringList ends = text.split(QLatin1Char('-'));
    bool ok = ends.size() <= 2;
    std::pair<int, int> range;
    if (ok) {
        bool firstOk = false;
        bool lastOk = false;
        range.first = ends.front().toInt(&firstOk);
        range.second = ends.back().toInt(&lastOk);
        ok = firstOk && lastOk && range.first >= kMinAddress && range.first <= range.second &&
             range.second <= kMaxAddress;
    }
    if (!ok)
        throw UsageError(QStringLiteral("scan: ожидается диапазон адресов ОТ-ДО в пределах "
                                        "%1..%2, например 1-20, а не %3")
                             .arg(kMinAddress)
                             .arg(kMaxAddress)
                             .arg(Quoted(text)));
    return range;
}

std::optional<CliCommand> CommandNamed(const QString& name)
{
    for (const CommandName& entry : kCommands)
        if (name == QLatin1String(entry.name))
            return entry.command;
    return std::nullopt;
}

// The command's own arguments, in order.
void TakeArguments(CliOptions& options, const QString& name, const QStringList& arguments,
                   const NumberReader& numbers)
{
    qsizetype wanted = 0;
    QString what;
    switch (options.command) {
    case CliCommand::SetThreshold:
        wanted = 2;
        what = QStringLiteral("номер порога (1 или 2) и значение");
        break;
    case CliCommand::Zero:
    case CliCommand::Span:
        wanted = 1;
        what = QStringLiteral("значение, % НКПР");
        break;
    case CliCommand::SetAddress:
        wanted = 1;
        what = QStringLiteral("новый адрес");
        break;
    case CliCommand::Scan:
        wanted = std::min<qsizetype>(arguments.size(), 1); // the range is optional
        break;
    default:
        break;
    }
    if (arguments.size() > wanted)
        throw UsageError(QStringLiteral("лишний аргумент %1").arg(Quoted(arguments.at(wanted))));
    if (arguments.size() < wanted)
        throw UsageError(QStringLiteral("команде %1 нужно: %2").arg(name, what));

    switch (options.command) {
    case CliCommand::SetThreshold:
        if (arguments.at(0) != QLatin1String("1") && arguments.at(0) != QLatin1String("2"))
            throw UsageError(QStringLiteral("set-threshold: номер порога 1 или 2, а не %1")
                                 .arg(Quoted(arguments.at(0))));
        options.threshold = arguments.at(0).toInt();
        options.value = numbers.ToSend(arguments.at(1));
        break;
    case CliCommand::Zero:
    case CliCommand::Span:
        options.value = numbers.ToSend(arguments.at(0));
        break;
    case CliCommand::SetAddress:
        options.newAddress = ReadAddress(arguments.at(0), QStringLiteral("set-address"));
        options.value = numbers.ToSend(QString::number(options.newAddress));
        break;
    case CliCommand::Scan:
        if (!arguments.isEmpty())
            std::tie(options.scanFirst, options.scanLast) = ReadRange(arguments.at(0));
        break;
    default:
        break;
    }
}

CliOptions Parse(const QStringList& arguments, const QString& localeSeparator)
{
    CliOptions options;
    QMap<QString, QString> given; // option name -> value ("" for a flag)
    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || !LooksLikeOption(argument)) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("неизвестный параметр %1").arg(Quoted(argument)));
        QString name = argument.mid(2);
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const OptionSpec* option = FindOption(name);
        if (option == nullptr)
            throw UsageError(QStringLiteral("неизвестный параметр --%1").arg(name));
        if (!option->takesValue && value)
            throw UsageError(QStringLiteral("--%1 не принимает значения").arg(name));
        if (option->takesValue && !value) {
            if (i + 1 == arguments.size())
                throw UsageError(QStringLiteral("--%1: нужно значение").arg(name));
            value = arguments.at(++i);
        }
        if (given.contains(name))
            throw UsageError(QStringLiteral("--%1 указан дважды").arg(name));
        given.insert(name, value.value_or(QString()));
    }

    if (given.contains(QStringLiteral("json")) && given.contains(QStringLiteral("csv")))
        throw UsageError(QStringLiteral("--json и --csv вместе не указываются"));
    if (given.contains(QStringLiteral("json")))
        options.format = OutputFormat::Json;
    if (given.contains(QStringLiteral("csv")))
        options.format = OutputFormat::Csv;
    const NumberReader numbers(options.format, localeSeparator);

    if (positional.isEmpty())
        throw UsageError(QStringLiteral("не указана команда"));
    const QString name = positional.takeFirst();
    const std::optional<CliCommand> command = CommandNamed(name);
    if (!command)
        throw UsageError(QStringLiteral("неизвестная команда %1").arg(Quoted(name)));
    options.command = *command;
    TakeArguments(options, name, positional, numbers);

    if (const auto port = given.constFind(QStringLiteral("port")); port != given.constEnd()) {
        if (port->isEmpty())
            throw UsageError(QStringLiteral("--port: нужно устройство"));
        QString malformed;
        if (NamesSerialServer(*port) && !ParseSerialServerAddress(*port, &malformed))
            throw UsageError(QStringLiteral("--port: ") + malformed);
        options.port = *port;
    }
    if (const auto address = given.constFind(QStringLiteral("address"));
        address != given.constEnd()) {
        if (options.command == CliCommand::SetAddress)
            throw UsageError(QStringLiteral("set-address уходит по адресу 0, всем датчикам на "
                                            "линии: --address с ней не указывается"));
        if (options.command == CliCommand::Scan)
            throw UsageError(QStringLiteral("scan опрашивает диапазон адресов: --address с ней "
                                            "не указывается"));
        options.address = ReadAddress(*address, QStringLiteral("--address"));
    }
    if (const auto baud = given.constFind(QStringLiteral("baud")); baud != given.constEnd())
        options.line.Baud = ReadBaud(*baud);
    if (const auto parity = given.constFind(QStringLiteral("parity")); parity != given.constEnd())
        options.line.Parity = ReadParity(*parity);
    if (const auto timeout = given.constFind(QStringLiteral("timeout"));
        timeout != given.constEnd()) {
        options.timeout = std::chrono::milliseconds(ReadWhole(
            *timeout, 1, kMaxTimeoutMs,
            QStringLiteral("--timeout: ожидается время в миллисекундах от 1 до %1, а не %2")
                .arg(kMaxTimeoutMs)));
        options.timeoutGiven = true;
    }

    const bool count = given.contains(QStringLiteral("count"));
    const bool interval = given.contains(QStringLiteral("interval"));
    if ((count || interval) && options.command != CliCommand::Poll)
        throw UsageError(QStringLiteral("--count и --interval — параметры команды poll"));
    if (count)
        options.pollCount = ReadWhole(given.value(QStringLiteral("count")), 1, 1'000'000'000'000LL,
                                      QStringLiteral("--count: ожидается число опросов от 1, а "
                                                     "не %1"));
    if (interval) {
        const QString text = given.value(QStringLiteral("interval"));
        double seconds = -1;
        try {
            seconds = numbers.Read(text);
        } catch (const Error&) {
        }
        if (!(seconds >= 0 && seconds <= kMaxIntervalSeconds))
            throw UsageError(
                QStringLiteral("--interval: ожидается число секунд от 0 до %1, а не %2")
                    .arg(kMaxIntervalSeconds)
                    .arg(Quoted(text)));
        options.pollInterval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    return options;
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& localeSeparator)
{
    // Help and version win over anything else on the line, as in the other programs.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            CliOptions options;
            options.help = true;
            return {options, {}};
        }
        if (argument == QLatin1String("--version")) {
            CliOptions options;
            options.version = true;
            return {options, {}};
        }
    }
    try {
        return {Parse(arguments, localeSeparator), {}};
    } catch (const UsageError& error) {
        return {std::nullopt, error.Message()};
    }
}

QString HelpText()
{
    return QStringLiteral(
        "olvenor-cli — газоанализатор Olvenor из командной строки: для сценариев,\n"
        "производственных линий и систем мониторинга. Те же запросы, что у окна olvenor.\n"
        "\n"
        "Использование: olvenor-cli [параметры] КОМАНДА [АРГУМЕНТЫ]\n"
        "\n"
        "Команды:\n"
        "  read                     концентрация и статус, один раз\n"
        "  poll                     то же раз за разом, строка на каждый опрос\n"
        "  thresholds               прочитать оба порога\n"
        "  set-threshold 1|2 ЗНАЧ   записать порог, затем прочитать оба\n"
        "  zero ЗНАЧ                корректировка нуля: газ с концентрацией ЗНАЧ, % НКПР\n"
        "  span ЗНАЧ                корректировка чувствительности: калибровочный газ ЗНАЧ\n"
        "  checksum                 контрольная сумма ПО\n"
        "  set-address НОВЫЙ        присвоить адрес НОВЫЙ (1..128). Запрос уходит по адресу 0\n"
        "                           и его выполняет каждый датчик на линии: подключите один\n"
        "  scan [ОТ-ДО]             найти датчики по адресам ОТ..ДО, по умолчанию 1-128\n"
        "\n"
        "Параметры:\n"
        "  --port УСТРОЙСТВО        последовательный порт, например /dev/ttyUSB0 (без ведущего /\n"
        "                           ищется в /dev). По умолчанию первый USB-адаптер:\n"
        "                           /dev/ttyUSB0, ..., затем /dev/ttyACM0, ...\n"
        "  --port tcp://УЗЕЛ:ПОРТ   сервер последовательных портов в режиме raw TCP (Moxa\n"
        "                           NPort, ser2net...); скорость и формат линии задаются\n"
        "                           на сервере, --baud и --parity служат только для\n"
        "                           расчёта времени ожидания scan\n"
        "  --address N              сетевой адрес датчика, 1..128, по умолчанию 1\n"
        "  --baud B                 скорость линии, бит/с, по умолчанию 9600; 8 бит, 1 стоп-бит\n"
        "  --parity none|odd|even   чётность, по умолчанию none\n"
        "  --timeout МС             сколько ждать ответа на запрос, мс, по умолчанию 1000;\n"
        "                           у scan — по скорости линии (42 мс при 9600 бит/с)\n"
        "  --json                   вывод: объект JSON на строку\n"
        "  --csv                    вывод: CSV, строка заголовка и строки данных\n"
        "  --count N                poll: сколько опросов, по умолчанию — пока не остановят\n"
        "  --interval С             poll: период опросов в секундах, по умолчанию 1\n"
        "  -h, --help               показать эту справку\n"
        "  --version                показать версию программы\n"
        "\n"
        "Числа пишутся с точкой, а при текстовом выводе — и с десятичным разделителем\n"
        "локали (LC_NUMERIC), которым программа тогда и печатает значения. Значение,\n"
        "которое нельзя передать прибору, отвергается до того, как что-либо уйдёт в линию.\n"
        "\n"
        "poll: опрос начинается раз в --interval секунд (но не раньше, чем закончится\n"
        "предыдущий). Опрос без показания (нет ответа, неверная CRC, отказ датчика) даёт\n"
        "строку с ошибкой, и опросы продолжаются. Ctrl+C (SIGINT) или SIGTERM: текущий\n"
        "опрос доводится до конца и допечатывается, порт закрывается; второй сигнал\n"
        "прерывает сразу. Строки выводятся сразу, по одной, и в канал (|). Код выхода poll:\n"
        "0 — каждый опрос дал показание, 1 — хотя бы один нет, 3 — порт потерян,\n"
        "128 + номер сигнала — прерван вторым сигналом до первого показания.\n"
        "\n"
        "scan: каждый адрес получает запрос данных, ответивший датчик — ещё запросы\n"
        "статуса и контрольной суммы; строка на каждый найденный датчик. Ответ, который\n"
        "дважды не сходится (неверная CRC, оборванный кадр), — строка «ошибка связи /\n"
        "возможно, несколько датчиков с адресом N». Код выхода scan: 0 — найден хотя бы\n"
        "один, 1 — ни одного.\n"
        "\n"
        "Код выхода: 0 — успех; 1 — датчик не ответил, ответил с неверной CRC или отказал\n"
        "(исключение Modbus); 2 — неверные параметры или значение, которое нельзя передать\n"
        "прибору; 3 — порт не открывается, сервер (tcp://) не подключается или порт\n"
        "потерян. Команда, кроме poll, прерванная сигналом, завершается сразу с кодом\n"
        "128 + номер сигнала (130 для Ctrl+C).\n"
        "\n"
        "Примеры:\n"
        "  olvenor-cli --port /dev/ttyUSB0 --address 5 read\n"
        "  olvenor-cli --json poll --interval 5\n"
        "  olvenor-cli --port tcp://192.168.0.50:4001 --address 3 checksum\n"
        "  olvenor-cli set-threshold 1 7.5\n");
}

} // namespace olvenor::cli
