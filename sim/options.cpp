/*
 * Reads the command line by one table, kOptions, which gives each option its name, value name,
 * help text and a function that checks and stores a value. ParseOptions registers the table with
 * QCommandLineParser, applies what was given in the table's order, not the typed one, and then
 * checks the combinations. A value for one detector of a bus is tried on a scratch SimOptions and
 * kept as text; BusMembers applies it later to that detector's own copy, on top of the values for
 * all. HelpText prints the same table, so an option added there is parsed and documented at once.
 */
#include "sim/options.h"

#include "sim/control_command.h"
#include "sim/hex_text.h"
#include "sim/number_text.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <set>
#include <string>

namespace olvenor::sim {

namespace {

// An error text, or empty when the value was taken.
using Apply = std::string (*)(SimOptions&, std::string_view);

// TakeValue goes by this. It looks for АДРЕС=ЗНАЧЕНИЕ only with the last two; with Never an "="
// stays part of the value, so a path may hold one.
enum class Repeat {
    Never,    // one value; given twice, the command line is refused
    Targeted, // one value for all and one for each detector of a bus (АДРЕС=ЗНАЧЕНИЕ)
    Faults,   // --fault: each fault once for all and once for each detector
};

// An empty value name makes the option a flag, whose apply gets empty text. A heading has a null
// apply, so a loop over the table must skip empty names before calling it. Being a plain function
// pointer, apply cannot capture: it works on the SimOptions it is handed, which may be the real
// one, a scratch one or one detector's copy.
struct Option {
    std::string_view name; // without "--"; empty for a heading of the help
    std::string_view value;
    std::string_view help;
    Apply apply;
    Repeat repeat = Repeat::Never;
};

std::string IntegerError(std::string_view text, long long low, long long high)
{
    return "ожидается целое число от " + std::to_string(low) + " до " + std::to_string(high) +
           ", а не " + Quoted(text);
}

// On an error the target keeps its old value. The bounds must fit T, since the cast does not
// check: 0..255 for a std::uint8_t, 0..4294967295 for a std::uint32_t.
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
    // Text that is no number and a number out of bounds get the same message, which names both
    // bounds; the target is then left as it was.
    const auto value = ParseReal(text);
    if (!value || *value < low || *value > high)
        return "ожидается число от " + NumberText(low) + " до " + NumberText(high) + ", а не " +
               Quoted(text);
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
    // Set on an error too, to 0, because value was never written. That has no effect, as the error
    // makes ParseOptions return no options at all. The upper bound is one hour.
    into = std::chrono::milliseconds(value);
    return error;
}

std::string TakeFourBytes(std::array<std::uint8_t, 4>& into, std::string_view text)
{
    const auto bytes = ParseHexBytes(text);
    // The count has to be checked before the copy below, which writes as many bytes as were parsed
    // into an array of four.
    if (!bytes || bytes->size() != 4)
        return "ожидаются четыре байта в шестнадцатеричном виде, например \"00 FF FF FF\", "
               "а не " +
               Quoted(text);
    std::copy(bytes->begin(), bytes->end(), into.begin());
    return {};
}

std::string TakePath(std::string& into, std::string_view text)
{
    into = text;
    return text.empty() ? std::string("нужен путь") : std::string();
}

// "0,5..2": the gains a span correction may set.
std::string TakeSpanRange(SensorSettings& into, std::string_view text)
{
    // In "0,5..2" the dots are found at 3, so the low gain is read from "0,5" and the high one
    // from "2". Without dots both stay nullopt and end in the same error as a bad number.
    const auto dots = text.find("..");
    const auto low =
        dots == std::string_view::npos ? std::nullopt : ParseReal(text.substr(0, dots));
    const auto high =
        dots == std::string_view::npos ? std::nullopt : ParseReal(text.substr(dots + 2));
    // The empty cases come first because the rest dereferences both. A gain of zero is refused,
    // equal ends are allowed and leave a single permitted gain.
    if (!low || !high || *low <= 0.0 || *high < *low || *high > 100.0)
        return "ожидаются пределы МИН..МАКС, 0 < МИН <= МАКС <= 100, например 0,5..2, а не " +
               Quoted(text);
    into.gainLow = *low;
    into.gainHigh = *high;
    return {};
}

// Comma-separated slave addresses, repeats allowed.
std::string TakeAddresses(std::vector<int>& into, std::string_view text)
{
    into.clear();
    // Each round takes the item before the first comma and cuts it off: "1,5,17" gives 1, then 5,
    // then 17. For the last one find returns npos, and substr(0, npos) is the whole rest. An empty
    // item, as in "1,,5" or after a trailing comma, fails in ParseInteger, so the list never comes
    // out empty.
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

std::string TakeFault(DetectorFaults& into, std::string_view text)
{
    const auto fault = FaultNamed(text);
    if (!fault)
        return "ожидается open, stuck-reading, stuck-alarm, silent или slow, а не " + Quoted(text);
    // Sets one bit and leaves the others, so that repeated --fault options add up.
    into.set(static_cast<std::size_t>(*fault));
    return {};
}

// The order matters twice: the help is printed in it and ParseOptions applies values in it. A
// Targeted or Faults option must store into detector or overrides, because BusMembers passes on
// nothing else of a detector's copy. The ranges and defaults in the help texts are plain words, to
// be changed together with the bounds in the calls.
constexpr Option kOptions[] = {
    {{}, {}, "Линия:", nullptr},
    {"link", "ПУТЬ",
     "создать по пути ПУТЬ символическую ссылку на псевдотерминал и печатать её вместо\n"
     "пути псевдотерминала: порт программы не меняется от запуска к запуску. Старая ссылка\n"
     "заменяется; при выходе ссылка удаляется",
     [](SimOptions& o, std::string_view v) { return TakePath(o.linkPath, v); }},
    {"device", "ПУТЬ",
     "вместо псевдотерминала работать через последовательный порт ПУТЬ\n"
     "(например, /dev/ttyUSB0 с преобразователем RS-485), 8 бит, без чётности, 1 стоп-бит",
     [](SimOptions& o, std::string_view v) { return TakePath(o.devicePath, v); }},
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
    {"tap", "ПУТЬ",
     "отвод: второй псевдотерминал со ссылкой ПУТЬ, на который идёт каждый байт линии,\n"
     "запросы и ответы по порядку и в темпе линии (с --pace), как на приёмник,\n"
     "подключённый параллельно к паре RS-485. Записанное в отвод на линию не идёт\n"
     "(в журнал пишется, сколько байт получено). Отвод,\n"
     "который никто не читает, линию не задерживает: байты на нём пропускаются",
     [](SimOptions& o, std::string_view v) { return TakePath(o.tapPath, v); }},
    {"control", "ПУТЬ",
     "создать канал (FIFO) ПУТЬ для команд (см. «Команды» ниже), доступный только\n"
     "владельцу: echo 'gas 42.8' > ПУТЬ. При выходе канал удаляется",
     [](SimOptions& o, std::string_view v) { return TakePath(o.controlPath, v); }},

    {{}, {}, "Датчик:", nullptr},
    {"address", "N", "сетевой адрес, 1..247, по умолчанию 1",
     [](SimOptions& o, std::string_view v) {
         return TakeInteger(o.detector.address, v, kMinSlaveAddress, kMaxSlaveAddress);
     }},
    {"concentration", "X",
     "газ у датчика при запуске, % НКПР, по умолчанию 0 (чистый воздух); датчик уже\n"
     "вышел на него. Числа пишутся с запятой или с точкой: 42,8 или 42.8",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.sensor.gas, v); },
     Repeat::Targeted},
    {"t90", "С",
     "время отклика: за С секунд датчик проходит 90 % ступеньки газа (экспонента\n"
     "с постоянной времени С / ln 10, 50 % — за 0,3·С), 0..3600, по умолчанию 0 — сразу",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.sensor.t90, v, 0, 3600); },
     Repeat::Targeted},
    {"sensitivity", "F",
     "чувствительность датчика: его сигнал — доля F газа (0,9 — показание на 10 %\n"
     "ниже), 0..100, по умолчанию 1",
     [](SimOptions& o, std::string_view v) {
         return TakeReal(o.detector.sensor.sensitivity, v, 0, 100);
     },
     Repeat::Targeted},
    {"zero-offset", "X",
     "смещение нуля калибровки: показание X % НКПР в чистом воздухе, по умолчанию 0",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.sensor.zeroOffset, v); },
     Repeat::Targeted},
    {"noise", "SD",
     "шум показания: к каждому показанию добавляется случайная величина с нормальным\n"
     "распределением и стандартным отклонением SD % НКПР, 0..100, по умолчанию 0",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.sensor.noise, v, 0, 100); },
     Repeat::Targeted},
    {"drift", "X",
     "дрейф нуля датчика: раз в секунду его сигнал смещается на случайную величину\n"
     "до ±X % НКПР (всего не дальше ±100), 0..100, по умолчанию 0 — без дрейфа;\n"
     "корректировка нуля снимает набежавшее",
     [](SimOptions& o, std::string_view v) {
         return TakeReal(o.detector.sensor.driftPerSecond, v, 0.0, 100.0);
     },
     Repeat::Targeted},
    {"span-range", "МИН..МАКС",
     "коэффициенты, какие может установить корректировка чувствительности, по умолчанию\n"
     "0,5..2: если для показания, равного значению калибровочного газа, нужен коэффициент\n"
     "вне их (датчик ослаб, подан не тот газ), корректировка отклоняется исключением 04,\n"
     "калибровка остаётся прежней",
     [](SimOptions& o, std::string_view v) { return TakeSpanRange(o.detector.sensor, v); },
     Repeat::Targeted},
    {"slow-factor", "K",
     "во сколько раз неисправность slow увеличивает t90, 1..1000, по умолчанию 3",
     [](SimOptions& o, std::string_view v) {
         return TakeReal(o.detector.sensor.slowFactor, v, 1, 1000);
     },
     Repeat::Targeted},
    {"threshold1", "X", "порог 1, по умолчанию 7",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.threshold1, v); },
     Repeat::Targeted},
    {"threshold2", "X", "порог 2, по умолчанию 11",
     [](SimOptions& o, std::string_view v) { return TakeReal(o.detector.threshold2, v); },
     Repeat::Targeted},
    {"checksum", "БАЙТЫ", "контрольная сумма ПО, четыре байта, по умолчанию \"5C 81 E0 37\"",
     [](SimOptions& o, std::string_view v) { return TakeFourBytes(o.detector.checksum, v); },
     Repeat::Targeted},
    {"fault", "НАЗВАНИЕ",
     "неисправность с самого запуска (можно повторять): open — обрыв (статус 04),\n"
     "stuck-reading — показание застыло, stuck-alarm — статус не сообщает порогов,\n"
     "silent — датчик не отвечает, slow — t90 умножается на --slow-factor",
     [](SimOptions& o, std::string_view v) { return TakeFault(o.detector.faults, v); },
     Repeat::Faults},
    {"sensor-break",
     {},
     "обрыв датчика: статус 04 (бит 2) вместо сравнения с порогами (то же, что --fault open)",
     [](SimOptions& o, std::string_view) {
         // The same bit as --fault open, so giving both is accepted and changes nothing more. As a
         // flag it takes no value and so cannot be aimed at one detector of a bus.
         o.detector.faults.set(static_cast<std::size_t>(DetectorFault::Open));
         return std::string();
     }},

    {{}, {}, "Несколько датчиков на одной линии:", nullptr},
    {"bus", "N,N,...",
     "датчики с этими адресами на одной линии, например 1,5,17, вместо одного (--address).\n"
     "У каждого своё состояние: газ, датчик, калибровка, пороги, статус, адрес. Каждый\n"
     "отвечает только на свой адрес; адрес, повторённый дважды, — два датчика с одним адресом.\n"
     "Параметры датчика выше относятся ко всем; свой датчику даётся в виде АДРЕС=ЗНАЧЕНИЕ:\n"
     "--concentration 17=8,5 --fault 5=slow (кроме --sensor-break).\n"
     "Когда на запрос отвечают сразу несколько датчиков (присвоение адреса по адресу 0,\n"
     "два датчика с одним адресом), их ответы накладываются на линии, как у передатчиков\n"
     "RS-485: каждый следующий начинает на 3 бита позже, ноль на линии перекрывает\n"
     "единицу, а приёмник выделяет байты по стартовым битам. Программа получает\n"
     "искажённый кадр",
     [](SimOptions& o, std::string_view v) { return TakeAddresses(o.bus, v); }},

    {{}, {}, "Неисправности линии (для проверок и обучения):", nullptr},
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
     "начальное значение случайных чисел для --drop, --bad-crc, --drift и --noise,\n"
     "по умолчанию 1: одно и то же N даёт ту же последовательность",
     [](SimOptions& o, std::string_view v) {
         // One seed feeds both the line's faults and the detector's own noise and drift, hence the
         // local value. On a bus BusMembers adds each detector's position to it.
         std::uint32_t seed = 0;
         std::string error = TakeInteger(seed, v, 0, 4'294'967'295LL);
         o.detector.sensor.seed = o.faults.seed = seed;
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
         // Text that parses to no bytes is refused as well, since there would be nothing to
         // append.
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
         // Stored even when the text was refused; the error returned next to it keeps these
         // options from being used.
         o.overrides.concentration = bytes;
         return error;
     },
     Repeat::Targeted},
    {"status-byte", "N",
     "передавать в регистре 35 этот байт статуса вместо вычисленного, 0..255 или 0x00..0xFF\n"
     "(бит 2 — обрыв, бит 1 — превышен порог 2, бит 0 — превышен порог 1)",
     [](SimOptions& o, std::string_view v) {
         // A std::uint8_t is filled directly, since the bounds passed below are exactly what it
         // holds. ParseInteger reads the 0x form, so 4 and 0x04 give the same status.
         std::uint8_t status = 0;
         std::string error = TakeInteger(status, v, 0, 255);
         o.overrides.status = status;
         return error;
     },
     Repeat::Targeted},
    {"refuse", "КОД",
     "отвечать на каждый запрос по своему адресу исключением Modbus с этим кодом, 1..255\n"
     "(2 — нет регистра, 4 — отказ устройства, 6 — устройство занято...); запрос по адресу 0\n"
     "остаётся без ответа",
     [](SimOptions& o, std::string_view v) {
         // The range starts at 1, so 0 cannot be used to switch a refusal off; leaving the option
         // out does that.
         std::uint8_t code = 0;
         std::string error = TakeInteger(code, v, 1, 255);
         o.overrides.refusal = code;
         return error;
     },
     Repeat::Targeted},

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

// Headings are passed over, so an empty name finds nothing. The pointer leads into the constant
// table and stays valid for the whole run; it is null for an unknown name.
const Option* FindOption(std::string_view name)
{
    for (const Option& option : kOptions)
        if (!option.name.empty() && option.name == name)
            return &option;
    return nullptr;
}

// The length goes along because a string_view need not end in a zero byte. UTF-8 is needed for the
// value names, which are in Russian.
QString QtName(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

ParsedOptions Refused(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// "17=8,5": a value for the detector at 17 alone; the address, or nullopt for all. No value of
// these options holds "=" itself.
struct Targeted {
    // Without a value here the setting is meant for all detectors, unless error is filled in: a
    // bad address leaves this empty too, so error has to be looked at first.
    std::optional<int> address;
    std::string value;
    std::string error;
};

Targeted SplitTarget(std::string_view text)
{
    // Split at the first "=": "17=8,5" gives address 17 and the value "8,5", while "8,5" alone is
    // for all. With "=8,5" the address is empty and refused.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return {std::nullopt, std::string(text), {}};
    const std::string_view addressText = text.substr(0, equals);
    const auto address = ParseInteger(addressText, kMinSlaveAddress, kMaxSlaveAddress);
    if (!address)
        return {std::nullopt,
                {},
                "адрес датчика в АДРЕС=ЗНАЧЕНИЕ: " +
                    IntegerError(addressText, kMinSlaveAddress, kMaxSlaveAddress)};
    return {static_cast<int>(*address), std::string(text.substr(equals + 1)), {}};
}

std::string TargetText(const std::optional<int>& address)
{
    return address ? "для датчика " + std::to_string(*address) : "для всех датчиков";
}

// One value of an option: checked, and applied or kept for its detector.
std::string TakeValue(SimOptions& options, const Option& option, const std::string& text,
                      std::set<std::string>& seen)
{
    // Checked before anything is stored. A line break in --link, for one, would split the single
    // line on stdout from which scripts read the port.
    if (HoldsControlCharacter(text))
        return "управляющий символ в значении " + Quoted(text);
    if (text.empty())
        return "пустое значение";
    if (option.repeat == Repeat::Never) {
        // The set only ever gets this one empty key here, so the second value given finds it
        // taken. Flags do not pass through here and may be repeated.
        if (!seen.insert(std::string()).second)
            return "задан повторно (" + Quoted(text) + "), а значение у него одно";
        return option.apply(options, text);
    }

    const Targeted target = SplitTarget(text);
    if (!target.error.empty())
        return target.error;
    // The key a repeat is told by: the detector, and for a fault its name.
    std::string key = target.address ? std::to_string(*target.address) : std::string();
    // With the name in the key "5=slow" and "5=silent" are kept apart as "5/slow" and "5/silent",
    // and "slow" for all is "/slow"; only the same pair given again is refused.
    if (option.repeat == Repeat::Faults)
        key += "/" + target.value;
    // The address in the key was written back from the parsed number, so 17=8 and 0x11=9 count as
    // one detector given twice.
    if (!seen.insert(key).second)
        return "значение " + TargetText(target.address) + " задано повторно (" + Quoted(text) + ")";
    if (!target.address)
        return option.apply(options, target.value);
    // Tried on a throwaway object so that a bad value is reported now, under its option's name,
    // without touching the settings for all.
    SimOptions check;
    if (std::string error = option.apply(check, target.value); !error.empty())
        return error;
    // Kept as text, to be applied again in BusMembers. Whether a detector has this address cannot
    // be told yet: --bus stands further down the table, so ParseOptions checks it at the end.
    options.ownValues.push_back({*target.address, std::string(option.name), target.value});
    return {};
}

// The arguments as the parser takes them; an argument that is not UTF-8 is refused, since its
// text would not come back as it was given.
std::optional<QStringList> ArgumentList(std::span<const std::string_view> arguments,
                                        std::string& error)
{
    // The parser takes the first entry for the program's name and skips it, so one has to be put
    // there.
    QStringList list{QStringLiteral("olvenor-sim")};
    for (std::string_view argument : arguments) {
        const QByteArray bytes(argument.data(), static_cast<qsizetype>(argument.size()));
        const QString text = QString::fromUtf8(bytes);
        // fromUtf8 puts U+FFFD in place of bytes it cannot read, so a lone FF would come back as
        // EF BF BD and the comparison fails.
        if (text.toUtf8() != bytes) {
            error = "параметр " + Quoted(argument) + " не в кодировке UTF-8";
            return std::nullopt;
        }
        list << text;
    }
    return list;
}

// The unknown option as it was typed: "--colour", or the word "-link" the parser took for
// short options.
std::string UnknownOption(const QCommandLineParser& parser,
                          std::span<const std::string_view> arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    for (std::string_view argument : arguments) {
        // After a bare "--" the parser takes everything as positional, so no unknown option can be
        // found there.
        if (argument == "--")
            break;
        if (argument.starts_with("--")) {
            // In "--colour=red" the "=" is at 8, and 8 - 2 leaves the 6 letters of the name.
            // Without an "=" the count stays huge and substr takes all the rest.
            const std::string_view name = argument.substr(2, argument.find('=') - 2);
            if (unknown.contains(QtName(name)))
                return HoldsControlCharacter(argument) ? Quoted(argument)
                                                       : "--" + std::string(name);
        } else if (argument.size() > 1 && argument[0] == '-') {
            // The parser reads "-link" as l, i, n and k. The first letter it did not know is
            // enough to show the whole word as typed.
            for (char letter : argument.substr(1))
                if (unknown.contains(QString(QChar::fromLatin1(letter))))
                    return Quoted(argument);
        }
    }
    // Reached when no argument matched, as with a Cyrillic letter after a single dash: its two
    // bytes, taken one by one as Latin-1, are not the name the parser reports. Its own names are
    // shown then.
    return Quoted(unknown.join(QStringLiteral(", ")).toStdString());
}

// The one place that decides between --bus and the single address; ParseOptions and BusMembers
// both use it, so they agree on who is on the line. The result holds at least one address.
std::vector<int> LineAddresses(const SimOptions& options)
{
    return options.bus.empty() ? std::vector<int>{options.detector.address} : options.bus;
}

// Plain text that nothing ties to the code: when a register, a limit or the log's form changes,
// this has to be changed by hand.
constexpr std::string_view kIntroduction =
    R"(olvenor-sim — имитатор газоанализатора Olvenor (ведомое устройство Modbus RTU)
для обучения и проверок программы настройки.

Запуск: olvenor-sim [параметры]

Создаёт псевдотерминал и печатает в stdout одну строку: путь, который нужно указать
программе как порт (с --link — путь ссылки). Отвечает, как датчик:
  функция 03: регистры 0-1 — показание, 2-5 — пороги 1 и 2, 35 — статус
    (младший байт: бит 2 — обрыв, бит 1 — превышен порог 2, бит 0 — превышен порог 1),
    53-54 — контрольная сумма ПО;
  функция 16 в регистры 32-34: подкод и значение. 1 — корректировка нуля (смещение
    нуля меняется так, чтобы показание сейчас стало заданным значением), 2 — корректировка
    чувствительности (коэффициент меняется так, чтобы показание сейчас стало значением
    калибровочного газа, в программе по умолчанию 42,8; без сигнала датчика или с
    коэффициентом вне --span-range — исключение 04), 3 и 4 — пороги 1 и 2, 5 — новый
    сетевой адрес. Присвоение адреса приходит на адрес 0 и получает ответ (заголовок
    запроса и CRC); дальше датчик отвечает по новому адресу.
Значения передаются четырьмя байтами: знак и число знаков после запятой, затем шесть
двоично-десятичных цифр. Статус считается по показанию: не меньше порога — порог превышен.
Приём кадров, их границы и проверку CRC выполняет libmodbus; кадр кончается паузой
в 3,5 символа, а пауза внутри кадра дольше этого (и 5 мс) его обрывает. Запросы к чужим
адресам, кадры с неверным CRC, оборванные кадры и кадры, за которыми без паузы идут ещё
байты, остаются без ответа; на неизвестную функцию, регистр или значение датчик отвечает
исключением Modbus. Ответ, который линия не принимает (программа не читает порт), через
секунду сверх его времени на линии отбрасывается, о чём пишется в журнал.

Датчик ведёт себя как сенсор: газ у него задают команды (ниже), сенсор идёт к газу
по экспоненте со временем отклика t90, а показание — это сигнал сенсора через калибровку:
  показание = коэффициент × (чувствительность × сенсор + дрейф нуля) + смещение нуля + шум.
Корректировки действуют на сенсор в тот момент: сделанные до того, как показание
установилось, они оставляют ошибку, которая видна, когда оно установится.

Каждый запрос и ответ пишется в stderr строкой с отметкой времени:
  12:00:01.234 <- 01 03 00 00 00 02 C4 0B
  12:00:01.236 -> 01 03 04 06 00 00 00 FA BB
Строки «--» сообщают о самом имитаторе (пропущенный ответ, смена адреса...), «<<» —
полученная команда, «>>» — ответ на неё.
Программа открывает порт в исключительном режиме (TIOCEXCL) и снимает его, закрывая
порт. Если она завершилась аварийно (kill -9) и не сняла его, имитатор замечает это,
когда порт закрыт всеми, и снимает режим сам: порт снова можно открыть.
Завершается по Ctrl+C (SIGINT), SIGTERM или SIGHUP не позже чем через секунду, что бы ни
происходило на линии, и удаляет свои ссылки и канал.

)";

// Separate from the closing text because HelpText puts the list from ControlCommandHelp between
// the two. The line break right after the opening bracket gives the blank line before it.
constexpr std::string_view kCommands = R"(
Команды: по одной в строке, из stdin, если это терминал (набрать рядом с окном
./scripts/run), и из канала --control. Перед командой можно указать адрес датчика
(17 gas 42.8), без адреса команда относится ко всем датчикам линии. Команда, которую
нельзя прочесть, ничего не меняет и получает строку с ошибкой; строка длиннее 1024 байт
отбрасывается.
)";

// Being a raw literal, it keeps the backslashes of the printf example as they are. The octal
// \304\013 there is C4 0B, the CRC of the request shown above it in hexadecimal. The exit codes
// repeat the constants in sim/main.cpp.
constexpr std::string_view kClosing = R"(
Пример: в одном терминале
  olvenor-sim --link /tmp/olvenor-port --concentration 8
а в другом — запрос данных по адресу 1 (01 03 00 00 00 02 C4 0B) и ответ
в шестнадцатеричном виде:
  stty -F /tmp/olvenor-port raw -echo
  printf '\001\003\000\000\000\002\304\013' > /tmp/olvenor-port
  timeout 1 cat /tmp/olvenor-port | od -An -tx1
Калибровка на ослабшем датчике: газ подаётся командой, показание растёт за 10 с:
  olvenor-sim --link /tmp/olvenor-port --t90 10 --sensitivity 0.9 --control /tmp/olvenor-cmd
  echo 'gas 42.8' > /tmp/olvenor-cmd
Три датчика на одной линии, у датчика 17 своё показание:
  olvenor-sim --link /tmp/olvenor-port --bus 3,17,64 --concentration 17=8,5

Код выхода: 0 — остановлен сигналом, 1 — ошибка линии, 2 — неверные параметры.
)";

} // namespace

// Stops at the first thing wrong and returns its text without options. Encoding, names, values and
// combinations are checked in that order, and --help is only a flag among them, so "--help
// --colour" is refused for the unknown option rather than answered with the help.
ParsedOptions ParseOptions(std::span<const std::string_view> arguments)
{
    std::string error;
    const std::optional<QStringList> list = ArgumentList(arguments, error);
    if (!list)
        return Refused(error);

    QCommandLineParser parser;
    for (const Option& option : kOptions) {
        if (option.name.empty())
            continue;
        QStringList names{QtName(option.name)};
        // Both names belong to one option, so isSet("help") below is true for -h as well.
        if (option.name == "help")
            names.prepend(QStringLiteral("h"));
        QCommandLineOption qtOption(names);
        // A value name is what makes the parser expect a value; without it the option is a flag.
        if (!option.value.empty())
            qtOption.setValueName(QtName(option.value));
        parser.addOption(qtOption);
    }
    // parse only reports, whereas process would print its message and end the program itself, past
    // main's own exit code.
    if (!parser.parse(*list)) {
        if (!parser.unknownOptionNames().isEmpty())
            return Refused("неизвестный параметр " + UnknownOption(parser, arguments));
        // The message may quote what was typed, so control characters in it are escaped.
        return Refused(Escaped(parser.errorText().toStdString()));
    }
    if (!parser.positionalArguments().isEmpty())
        return Refused("неизвестный параметр " +
                       Quoted(parser.positionalArguments().front().toStdString()));

    SimOptions options;
    // Going by the table makes the result independent of the typed order; of several bad values
    // the one whose option stands first in the table is reported.
    for (const Option& option : kOptions) {
        // An option not given leaves its SimOptions default in place.
        if (option.name.empty() || !parser.isSet(QtName(option.name)))
            continue;
        const std::string name = "--" + std::string(option.name);
        if (option.value.empty()) {
            option.apply(options, {});
            continue;
        }
        // A new set for each option, since the keys hold an address or a fault but not the
        // option's name.
        std::set<std::string> seen;
        for (const QString& value : parser.values(QtName(option.name)))
            if (std::string why = TakeValue(options, option, value.toStdString(), seen);
                !why.empty())
                return Refused(name + ": " + why);
    }

    if (!options.devicePath.empty() && !options.linkPath.empty())
        return Refused("--link даёт имя псевдотерминалу, с --device он не нужен");
    // The parser is asked because the value cannot tell: --address 1 looks the same as the
    // default.
    if (parser.isSet(QStringLiteral("address")) && !options.bus.empty())
        return Refused("--address задаёт адрес одного датчика, с --bus адреса даёт --bus");
    const std::pair<const std::string*, std::string_view> paths[] = {
        {&options.linkPath, "--link"},
        {&options.devicePath, "--device"},
        {&options.tapPath, "--tap"},
        {&options.controlPath, "--control"}};
    // Each pair is compared once, and the message names the later option of the two. Empty paths
    // are options not given and match nothing.
    for (std::size_t i = 0; i < std::size(paths); ++i)
        for (std::size_t k = i + 1; k < std::size(paths); ++k)
            if (!paths[i].first->empty() && *paths[i].first == *paths[k].first)
                return Refused(std::string(paths[k].second) + ": путь " + Quoted(*paths[k].first) +
                               " уже занят " + std::string(paths[i].second));
    // Only now is the list final. Without --bus it holds the one --address, so --concentration
    // 17=8,5 alone is refused while the address is 1.
    const std::vector<int> addresses = LineAddresses(options);
    for (const SimOptions::OwnValue& own : options.ownValues)
        if (std::find(addresses.begin(), addresses.end(), own.address) == addresses.end())
            return Refused("--" + own.option + ": датчика с адресом " +
                           std::to_string(own.address) + " на линии нет");
    return {options, {}};
}

std::string HelpText()
{
    std::string text(kIntroduction);
    for (const Option& option : kOptions) {
        if (option.name.empty()) {
            // A heading gets a blank line before it. The last one has no text and leaves just that
            // blank line, which sets --help and --version apart.
            text += option.help.empty() ? "\n" : "\n" + std::string(option.help) + "\n";
            continue;
        }
        std::string head = "  --" + std::string(option.name);
        if (!option.value.empty())
            head += " " + std::string(option.value);
        // The only option with a short form, which the table has no field for.
        if (option.name == "help")
            head = "  -h, --help";
        text += head + "\n";
        // Each line of the description indented under its option.
        std::string_view help = option.help;
        while (!help.empty()) {
            const auto end = help.find('\n');
            text += "      " + std::string(help.substr(0, end)) + "\n";
            // The last line has no line break after it: end is npos then, and emptying the view
            // ends the loop.
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
    }
    text += kCommands;
    std::string_view commands = ControlCommandHelp();
    while (!commands.empty()) {
        const auto end = commands.find('\n');
        // The same walk as above, with a smaller indent for the commands.
        text += "  " + std::string(commands.substr(0, end)) + "\n";
        commands = end == std::string_view::npos ? std::string_view{} : commands.substr(end + 1);
    }
    text += kClosing;
    return text;
}

std::vector<BusMemberSettings> BusMembers(const SimOptions& options)
{
    std::vector<BusMemberSettings> members;
    const std::vector<int> addresses = LineAddresses(options);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Each detector starts from a full copy holding the values for all, so that its own
        // values, applied last, change nothing for the others.
        SimOptions one = options;
        one.detector.address = addresses[i];
        // Each its own drift and noise.
        one.detector.sensor.seed = options.detector.sensor.seed + static_cast<std::uint32_t>(i);
        // Detectors sharing an address both get its values. The option is found for certain, as
        // TakeValue took the name from the table, and the error text is ignored because the same
        // value passed on the scratch options. Faults add up here: with --fault open --fault
        // 5=slow detector 5 has both.
        for (const SimOptions::OwnValue& own : options.ownValues)
            if (own.address == addresses[i])
                FindOption(own.option)->apply(one, own.value);
        members.push_back({one.detector, one.overrides});
    }
    return members;
}

} // namespace olvenor::sim
