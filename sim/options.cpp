#include "sim/options.h"

#include "sim/hex_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace olvenor::sim {

namespace {

// An error text, or empty when the value was taken.
using Apply = std::string (*)(SimOptions&, std::string_view);

struct Option {
    std::string_view name; // without "--"; empty for a heading of the help
    std::string_view value;
    std::string_view help;
    Apply apply;
};

std::string Quoted(std::string_view text)
{
    return "«" + std::string(text) + "»";
}

// 42,8 as the window writes it, or 42.8.
std::optional<double> ParseReal(std::string_view text)
{
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');
    double value = 0;
    const char* end = copy.data() + copy.size();
    const auto [stop, error] = std::from_chars(copy.data(), end, value);
    if (copy.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Decimal, or hexadecimal after 0x.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long long value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

std::string IntegerError(std::string_view text, long long low, long long high)
{
    return "ожидается целое число от " + std::to_string(low) + " до " + std::to_string(high) +
           ", а не " + Quoted(text);
}

template <typename T>
std::string TakeInteger(T& into, std::string_view text, long long low, long long high)
{
    const auto value = ParseInteger(text, low, high);
    if (!value)
        return IntegerError(text, low, high);
    into = static_cast<T>(*value);
    return {};
}

// |x| below a million: six digits carry no more.
std::string TakeReal(double& into, std::string_view text, double low = -999999.0,
                     double high = 999999.0)
{
    const auto value = ParseReal(text);
    if (!value || *value < low || *value > high)
        return "ожидается число от " + std::to_string(static_cast<long long>(low)) + " до " +
               std::to_string(static_cast<long long>(high)) + ", а не " + Quoted(text);
    into = *value;
    return {};
}

std::string TakeFraction(double& into, std::string_view text)
{
    const auto value = ParseReal(text);
    if (!value || *value < 0.0 || *value > 1.0)
        return "ожидается доля от 0 до 1, а не " + Quoted(text);
    into = *value;
    return {};
}

std::string TakeMilliseconds(std::chrono::milliseconds& into, std::string_view text)
{
    long long value = 0;
    std::string error = TakeInteger(value, text, 0, 3'600'000);
    into = std::chrono::milliseconds(value);
    return error;
}

std::string TakeFourBytes(std::array<std::uint8_t, 4>& into, std::string_view text)
{
    const auto bytes = ParseHexBytes(text);
    if (!bytes || bytes->size() != 4)
        return "ожидаются четыре байта в шестнадцатеричном виде, например \"00 FF FF FF\", "
               "а не " +
               Quoted(text);
    std::copy(bytes->begin(), bytes->end(), into.begin());
    return {};
}

// Comma-separated slave addresses, repeats allowed.
std::string TakeAddresses(std::vector<int>& into, std::string_view text)
{
    into.clear();
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto address = ParseInteger(item, kMinSlaveAddress, kMaxSlaveAddress);
        if (!address)
            return "ожидаются адреса от " + std::to_string(kMinSlaveAddress) + " до " +
                   std::to_string(kMaxSlaveAddress) + " через запятую, например 1,5,17, а не " +
                   Quoted(text);
        into.push_back(static_cast<int>(*address));
        if (comma == std::string_view::npos)
            return {};
        text.remove_prefix(comma + 1);
    }
}

constexpr Option kOptions[] = {
    {{}, {}, "Линия:", nullptr},
    {"link", "ПУТЬ",
     "создать по пути ПУТЬ символическую ссылку на псевдотерминал и печатать её вместо\n"
     "пути псевдотерминала: порт программы не меняется от запуска к запуску. Старая ссылка\n"
     "заменяется; при выходе ссылка удаляется",
     [](SimOptions& o, std::string_view v) {
         o.linkPath = v;
         return v.empty() ? std::string("нужен путь") : std::string();
     }},
    {"device", "ПУТЬ",
     "вместо псевдотерминала работать через последовательный порт ПУТЬ\n"
     "(например, /dev/ttyUSB0 с преобразователем RS-485), 8 бит, без чётности, 1 стоп-бит",
     [](SimOptions& o, std::string_view v) {
         o.devicePath = v;
         return v.empty() ? std::string("нужен путь") : std::string();
     }},
    {"baud", "БИТ/С", "скорость линии, по умолчанию 9600",
     [](SimOptions& o, std::string_view v) { return TakeInteger(o.baud, v, 50, 4'000'000); }},
    {"pace",
     {},
     "выдавать ответ побайтно с интервалами, какие байты занимают на линии\n"
     "при скорости --baud (10 бит на байт); псевдотерминал иначе отдаёт ответ мгновенно",
     [](SimOptions& o, std::string_view) {
         o.pace = true;
         return std::string();
     }},

    {{}, {}, "Датчик:", nullptr},
    {"address", "N", "сетевой адрес, 1..247, по умолчанию 1",
     [](SimOptions& o, std::string_view v) {
         return TakeInteger(o.detector.address, v, kMinSlaveAddress, kMaxSlaveAddress);
     }},
    {"concentration", "X",
     "концентрация у датчика при запуске, % НКПР, по умолчанию 0. Числа пишутся\n"
     "с запятой или с точкой: 42,8 или 42.8",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.concentration, v); }},
    {"drift", "X",
     "дрейф: раз в секунду концентрация меняется на случайную величину до ±X\n"
     "(в пределах 0..100 % НКПР или до начального значения, если оно вне их),\n"
     "по умолчанию 0 — без дрейфа",
     [](SimOptions& o, std::string_view v) {
         return TakeReal(o.detector.driftPerSecond, v, 0.0, 100.0);
     }},
    {"threshold1", "X", "порог 1, по умолчанию 7",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.threshold1, v); }},
    {"threshold2", "X", "порог 2, по умолчанию 11",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.threshold2, v); }},
    {"checksum", "БАЙТЫ", "контрольная сумма ПО, четыре байта, по умолчанию \"5C 81 E0 37\"",
     [](SimOptions& o, std::string_view v) { return TakeFourBytes(o.detector.checksum, v); }},
    {"sensor-break",
     {},
     "обрыв датчика: статус 04 (бит 2) вместо сравнения с порогами",
     [](SimOptions& o, std::string_view) {
         o.detector.sensorBreak = true;
         return std::string();
     }},

    {{}, {}, "Несколько датчиков на одной линии:", nullptr},
    {"bus", "N,N,...",
     "датчики с этими адресами на одной линии, например 1,5,17, вместо одного (--address).\n"
     "У каждого своё состояние: показание, пороги, статус, адрес. Каждый отвечает только\n"
     "на свой адрес; адрес, повторённый дважды, — два датчика с одним адресом.\n"
     "Параметры датчика выше относятся ко всем; свой датчику даётся в виде АДРЕС=ЗНАЧЕНИЕ:\n"
     "--concentration 17=8,5 --checksum 5=12AB00FF (кроме --sensor-break).\n"
     "Когда на запрос отвечают сразу несколько датчиков (присвоение адреса по адресу 0,\n"
     "два датчика с одним адресом), их ответы накладываются на линии, как у передатчиков\n"
     "RS-485: каждый следующий начинает на 3 бита позже, ноль на линии перекрывает\n"
     "единицу, а приёмник выделяет байты по стартовым битам. Программа получает\n"
     "искажённый кадр",
     [](SimOptions& o, std::string_view v) { return TakeAddresses(o.bus, v); }},

    {{}, {}, "Неисправности (для проверок и обучения):", nullptr},
    {"silent",
     {},
     "принимать запросы и не отвечать совсем",
     [](SimOptions& o, std::string_view) {
         o.faults.silent = true;
         return std::string();
     }},
    {"drop", "ДОЛЯ", "не отправлять случайную долю ответов, 0..1 (1 — ни одного)",
     [](SimOptions& o, std::string_view v) { return TakeFraction(o.faults.dropFraction, v); }},
    {"bad-crc", "ДОЛЯ", "портить CRC у случайной доли ответов, 0..1 (1 — у всех)",
     [](SimOptions& o, std::string_view v) { return TakeFraction(o.faults.badCrcFraction, v); }},
    {"seed", "N",
     "начальное значение случайных чисел для --drop, --bad-crc и --drift, по умолчанию 1:\n"
     "одно и то же N даёт ту же последовательность",
     [](SimOptions& o, std::string_view v) {
         std::uint32_t seed = 0;
         std::string error = TakeInteger(seed, v, 0, 4'294'967'295LL);
         o.detector.seed = o.faults.seed = seed;
         return error;
     }},
    {"delay", "МС",
     "отвечать с задержкой МС миллисекунд; больше 1000 — ответ позже, чем программа\n"
     "его ждёт",
     [](SimOptions& o, std::string_view v) { return TakeMilliseconds(o.faults.delay, v); }},
    {"split", "N", "отправлять ответ частями по N байт",
     [](SimOptions& o, std::string_view v) { return TakeInteger(o.faults.splitBytes, v, 1, 256); }},
    {"split-pause", "МС", "пауза между частями ответа, по умолчанию 100",
     [](SimOptions& o, std::string_view v) { return TakeMilliseconds(o.faults.splitPause, v); }},
    {"extra", "БАЙТЫ", "дописывать эти байты после каждого ответа, например \"00 FF\"",
     [](SimOptions& o, std::string_view v) {
         const auto bytes = ParseHexBytes(v);
         if (!bytes || bytes->empty())
             return "ожидаются байты в шестнадцатеричном виде, а не " + Quoted(v);
         o.faults.extraBytes = *bytes;
         return std::string();
     }},
    {"concentration-bytes", "БАЙТЫ",
     "передавать в регистрах 0-1 эти четыре байта вместо концентрации, например\n"
     "\"00 FF FF FF\" (полубайты больше 9)",
     [](SimOptions& o, std::string_view v) {
         std::array<std::uint8_t, 4> bytes{};
         std::string error = TakeFourBytes(bytes, v);
         o.overrides.concentration = bytes;
         return error;
     }},
    {"status-byte", "N",
     "передавать в регистре 35 этот байт статуса вместо вычисленного, 0..255 или 0x00..0xFF\n"
     "(бит 2 — обрыв, бит 1 — превышен порог 2, бит 0 — превышен порог 1)",
     [](SimOptions& o, std::string_view v) {
         std::uint8_t status = 0;
         std::string error = TakeInteger(status, v, 0, 255);
         o.overrides.status = status;
         return error;
     }},
    {"refuse", "КОД",
     "отвечать на каждый запрос по своему адресу исключением Modbus с этим кодом, 1..255\n"
     "(2 — нет регистра, 4 — отказ устройства, 6 — устройство занято...); запрос по адресу 0\n"
     "остаётся без ответа",
     [](SimOptions& o, std::string_view v) {
         std::uint8_t code = 0;
         std::string error = TakeInteger(code, v, 1, 255);
         o.overrides.refusal = code;
         return error;
     }},

    {{}, {}, "", nullptr},
    {"help",
     {},
     "показать эту справку",
     [](SimOptions& o, std::string_view) {
         o.help = true;
         return std::string();
     }},
    {"version",
     {},
     "показать версию программы",
     [](SimOptions& o, std::string_view) {
         o.version = true;
         return std::string();
     }},
};

const Option* FindOption(std::string_view name)
{
    for (const Option& option : kOptions)
        if (!option.name.empty() && option.name == name)
            return &option;
    return nullptr;
}

// The options a detector on a bus may have a value of its own for.
constexpr std::string_view kOwnValueOptions[] = {
    "concentration",       "drift",       "checksum", "threshold1", "threshold2",
    "concentration-bytes", "status-byte", "refuse"};

bool TakesOwnValue(std::string_view name)
{
    return std::find(std::begin(kOwnValueOptions), std::end(kOwnValueOptions), name) !=
           std::end(kOwnValueOptions);
}

// "17=8,5": a value for the detector at 17 alone. No value of these options holds "=".
std::string TakeOwnValue(SimOptions& options, const Option& option, std::string_view text,
                         std::size_t equals)
{
    const std::string_view addressText = text.substr(0, equals);
    const auto address = ParseInteger(addressText, kMinSlaveAddress, kMaxSlaveAddress);
    if (!address)
        return "адрес датчика в АДРЕС=ЗНАЧЕНИЕ: " +
               IntegerError(addressText, kMinSlaveAddress, kMaxSlaveAddress);
    const std::string_view value = text.substr(equals + 1);
    SimOptions check;
    if (std::string error = option.apply(check, value); !error.empty())
        return error;
    options.ownValues.push_back(
        {static_cast<int>(*address), std::string(option.name), std::string(value)});
    return {};
}

std::vector<int> LineAddresses(const SimOptions& options)
{
    return options.bus.empty() ? std::vector<int>{options.detector.address} : options.bus;
}

constexpr std::string_view kIntroduction =
    R"(olvenor-sim — имитатор газоанализатора Olvenor (ведомое устройство Modbus RTU)
для обучения и проверок программы настройки.

Запуск: olvenor-sim [параметры]

Создаёт псевдотерминал и печатает в stdout одну строку: путь, который нужно указать
программе как порт (с --link — путь ссылки). Отвечает, как датчик:
  функция 03: регистры 0-1 — концентрация, 2-5 — пороги 1 и 2, 35 — статус
    (младший байт: бит 2 — обрыв, бит 1 — превышен порог 2, бит 0 — превышен порог 1),
    53-54 — контрольная сумма ПО;
  функция 16 в регистры 32-34: подкод и значение. 1 — корректировка нуля (текущее
    показание становится заданным значением), 2 — корректировка чувствительности
    (текущее показание масштабируется к значению калибровочного газа, в программе
    по умолчанию 42,8; при показании 0 невозможна), 3 и 4 — пороги 1 и 2,
    5 — новый сетевой адрес. Присвоение адреса приходит на адрес 0 и получает ответ
    (заголовок запроса и CRC); дальше датчик отвечает по новому адресу.
Значения передаются четырьмя байтами: знак и число знаков после запятой, затем шесть
двоично-десятичных цифр. Статус считается по показанию: не меньше порога — порог превышен.
Приём кадров, их границы и проверку CRC выполняет libmodbus; кадр кончается паузой
в 3,5 символа, а пауза внутри кадра дольше этого (и 5 мс) его обрывает. Запросы к чужим
адресам, кадры с неверным CRC, оборванные кадры и кадры, за которыми без паузы идут ещё
байты, остаются без ответа; на неизвестную функцию, регистр или значение датчик отвечает
исключением Modbus.

Каждый запрос и ответ пишется в stderr строкой с отметкой времени:
  12:00:01.234 <- 01 03 00 00 00 02 C4 0B
  12:00:01.236 -> 01 03 04 06 00 00 00 FA BB
Строки «--» сообщают о самом имитаторе (пропущенный ответ, смена адреса...).
Программа открывает порт в исключительном режиме (TIOCEXCL) и снимает его, закрывая
порт. Если она завершилась аварийно (kill -9) и не сняла его, имитатор замечает это,
когда порт закрыт всеми, и снимает режим сам: порт снова можно открыть.
Завершается по Ctrl+C (SIGINT), SIGTERM или SIGHUP и удаляет свою ссылку.

)";

constexpr std::string_view kClosing = R"(
Пример: в одном терминале
  olvenor-sim --link /tmp/olvenor-port --concentration 8
а в другом — запрос данных по адресу 1 (01 03 00 00 00 02 C4 0B) и ответ
в шестнадцатеричном виде:
  stty -F /tmp/olvenor-port raw -echo
  printf '\001\003\000\000\000\002\304\013' > /tmp/olvenor-port
  timeout 1 cat /tmp/olvenor-port | od -An -tx1
Три датчика на одной линии, у датчика 17 своё показание:
  olvenor-sim --link /tmp/olvenor-port --bus 3,17,64 --concentration 17=8,5

Код выхода: 0 — остановлен сигналом, 1 — ошибка линии, 2 — неверные параметры.
)";

} // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> arguments)
{
    SimOptions options;
    bool addressGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "-h")
            argument = "--help";
        if (!argument.starts_with("--"))
            return {std::nullopt, "неизвестный параметр " + Quoted(argument)};
        argument.remove_prefix(2);

        std::optional<std::string_view> value;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const Option* option = FindOption(argument);
        if (option == nullptr)
            return {std::nullopt, "неизвестный параметр --" + std::string(argument)};
        const std::string name = "--" + std::string(option->name);
        if (option->value.empty() && value)
            return {std::nullopt, name + " не принимает значения"};
        if (!option->value.empty() && !value) {
            if (i + 1 == arguments.size())
                return {std::nullopt, name + ": нужно значение " + std::string(option->value)};
            value = arguments[++i];
        }
        const std::string_view text = value.value_or("");
        const auto equals = text.find('=');
        std::string error = TakesOwnValue(option->name) && equals != std::string_view::npos
                                ? TakeOwnValue(options, *option, text, equals)
                                : option->apply(options, text);
        if (!error.empty())
            return {std::nullopt, name + ": " + error};
        addressGiven = addressGiven || option->name == "address";
    }

    if (!options.devicePath.empty() && !options.linkPath.empty())
        return {std::nullopt, "--link даёт имя псевдотерминалу, с --device он не нужен"};
    if (addressGiven && !options.bus.empty())
        return {std::nullopt, "--address задаёт адрес одного датчика, с --bus адреса даёт --bus"};
    const std::vector<int> addresses = LineAddresses(options);
    for (const SimOptions::OwnValue& own : options.ownValues)
        if (std::find(addresses.begin(), addresses.end(), own.address) == addresses.end())
            return {std::nullopt, "--" + own.option + ": датчика с адресом " +
                                      std::to_string(own.address) + " на линии нет"};
    return {options, {}};
}

std::string HelpText()
{
    std::string text(kIntroduction);
    for (const Option& option : kOptions) {
        if (option.name.empty()) {
            text += option.help.empty() ? "\n" : "\n" + std::string(option.help) + "\n";
            continue;
        }
        std::string head = "  --" + std::string(option.name);
        if (!option.value.empty())
            head += " " + std::string(option.value);
        if (option.name == "help")
            head = "  -h, --help";
        text += head + "\n";
        // Each line of the description indented under its option.
        std::string_view help = option.help;
        while (!help.empty()) {
            const auto end = help.find('\n');
            text += "      " + std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
    }
    text += kClosing;
    return text;
}

std::vector<BusMemberSettings> BusMembers(const SimOptions& options)
{
    std::vector<BusMemberSettings> members;
    const std::vector<int> addresses = LineAddresses(options);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SimOptions one = options;
        one.detector.address = addresses[i];
        one.detector.seed = options.detector.seed + static_cast<std::uint32_t>(i); // own drift
        for (const SimOptions::OwnValue& own : options.ownValues)
            if (own.address == addresses[i])
                FindOption(own.option)->apply(one, own.value);
        members.push_back({one.detector, one.overrides});
    }
    return members;
}

} // namespace olvenor::sim
