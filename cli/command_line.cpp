/*
 * Turns the arguments of olvenor-cli into a checked CliOptions or a single error message, and
 * builds the --help text from the same option and command tables. Parsing runs in two passes: the
 * first knows the options of every command and only has to find the command; the second knows just
 * that command's options and reads all values. Below the entry point a refusal travels as a
 * UsageError, which ParseCommandLine turns into the returned message. The checks in the second
 * pass depend on their order: the output format decides how numbers are read, and the argument
 * counts are checked before a command's own reader indexes its arguments.
 */
#include "cli/command_line.h"

#include "core/port/port_map.h"
#include "core/port/serial_server_address.h"
#include "core/program/command_line_text.h"
#include "protocol/address_text.h"
#include "protocol/error.h"
#include "protocol/value_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace olvenor::cli {

namespace {

// Ten minutes. The complaint about --timeout prints this limit, so the message follows a change
// here.
constexpr long long kMaxTimeoutMs = 600'000;
// One day, in seconds. It is a double because --interval accepts fractions such as 0.5.
constexpr double kMaxIntervalSeconds = 86'400;
constexpr long long kMaxDurationSeconds = 31'536'000; // a year
// Both tables of --help, commands and options, are laid out with this column, so their
// descriptions line up with each other.
constexpr int kHelpColumn = 27;

// The options of every command, in the order --help lists them; each description is its text
// in the help, line by line.
const QCommandLineOption kPort(QStringLiteral("port"),
                               QStringLiteral("последовательный порт, например /dev/ttyUSB0 (без "
                                              "ведущего /\n"
                                              "ищется в /dev). По умолчанию первый USB-адаптер:\n"
                                              "/dev/ttyUSB0, ..., затем /dev/ttyACM0, ..."),
                               QStringLiteral("УСТРОЙСТВО"));
// A second way to write the value of --port, not an option of its own: HelpText prints it as an
// extra row right after --port, and the parser never sees it.
const QString kPortServerForm = QStringLiteral("tcp://УЗЕЛ:ПОРТ");
const QString kPortServerText =
    QStringLiteral("сервер последовательных портов в режиме raw TCP (Moxa\n"
                   "NPort, ser2net...); скорость и формат линии задаются\n"
                   "на сервере, --baud и --parity служат только для\n"
                   "расчёта времени ожидания scan");
// The default named in the text is not applied here. ReadOptions writes a field of CliOptions only
// when the option is given, so the two have to be kept in agreement by hand.
const QCommandLineOption kAddress(QStringLiteral("address"),
                                  QStringLiteral("сетевой адрес датчика, 1..128, по умолчанию 1"),
                                  QStringLiteral("N"));
const QCommandLineOption kBaud(QStringLiteral("baud"),
                               QStringLiteral("скорость линии, бит/с, по умолчанию 9600; 8 бит, 1 "
                                              "стоп-бит"),
                               QStringLiteral("B"));
const QCommandLineOption kParity(QStringLiteral("parity"),
                                 QStringLiteral("чётность, по умолчанию none"),
                                 QStringLiteral("none|odd|even"));
// The limits are checked in ReadOptions: 1 to kMaxTimeoutMs, whole milliseconds only.
const QCommandLineOption kTimeout(QStringLiteral("timeout"),
                                  QStringLiteral("сколько ждать ответа на запрос, мс, по умолчанию "
                                                 "1000;\n"
                                                 "у scan — по скорости линии (42 мс при 9600 "
                                                 "бит/с)"),
                                  QStringLiteral("МС"));
const QCommandLineOption kJson(QStringLiteral("json"),
                               QStringLiteral("вывод: объект JSON на строку"));
const QCommandLineOption kCsv(QStringLiteral("csv"),
                              QStringLiteral("вывод: CSV, строка заголовка и строки данных"));
// The long name stands last on purpose: NameOf takes the last name of an option for messages.
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("показать эту справку"));
const QCommandLineOption kVersion(QStringLiteral("version"),
                                  QStringLiteral("показать версию программы"));

// Taken by the parser with every command, though a command may still refuse some of them
// afterwards (CommandSpec::withoutAddress and onRegister). --help and --version are left out
// because both passes add them separately and the help lists them last.
const std::vector<const QCommandLineOption*> kCommonOptions = {
    &kPort, &kAddress, &kBaud, &kParity, &kTimeout, &kJson, &kCsv};

// Options of one command.
const QCommandLineOption kCount(QStringLiteral("count"),
                                QStringLiteral("poll: сколько опросов, по умолчанию — пока не "
                                               "остановят"),
                                QStringLiteral("N"));
// Read through NumberReader, so with text output the locale's decimal separator works here too; 0
// is accepted, unlike for --duration.
const QCommandLineOption kInterval(QStringLiteral("interval"),
                                   QStringLiteral("poll: период опросов в секундах, по умолчанию "
                                                  "1"),
                                   QStringLiteral("С"));
const QCommandLineOption
    kDuration(QStringLiteral("duration"),
              QStringLiteral("listen: сколько слушать, секунд, по умолчанию —\n"
                             "пока не остановят"),
              QStringLiteral("С"));

// Options of the detector register: of the commands that change a detector (what they do is
// recorded) and of those that read the register.
const QCommandLineOption
    kDataDir(QStringLiteral("data-dir"),
             QStringLiteral("папка записей, как у окна (--data-dir окна); по "
                            "умолчанию\n"
                            "$XDG_DATA_HOME/olvenor или ~/.local/share/olvenor"),
             QStringLiteral("ПАПКА"));
const QCommandLineOption kSite(QStringLiteral("site"),
                               QStringLiteral("объект, к которому относится запись в реестре; с "
                                              "--line"),
                               QStringLiteral("ОБЪЕКТ"));
// The line of a site in the register, stored as CliOptions::siteLine. It has nothing to do with
// CliOptions::line, which holds the baud rate and parity, nor with the argument list called line
// in the parsing code.
const QCommandLineOption kLine(QStringLiteral("line"),
                               QStringLiteral("линия объекта; без --site и --line запись — «без "
                                              "объекта»"),
                               QStringLiteral("ЛИНИЯ"));
const QCommandLineOption kTechnician(QStringLiteral("technician"),
                                     QStringLiteral("кто выполнил работу, для реестра; по "
                                                    "умолчанию имя входа"),
                                     QStringLiteral("ИМЯ"));
// Belongs to set-address alone, which is why that command spells out its list of options instead
// of sharing kRecorded.
const QCommandLineOption kOldAddress(QStringLiteral("old-address"),
                                     QStringLiteral("set-address: прежний адрес датчика, чтобы "
                                                    "реестр\n"
                                                    "перенёс его запись на новый адрес"),
                                     QStringLiteral("N"));
// Accepted from 0 to 3660 days; the range is written out both in the check and in its message.
const QCommandLineOption kWithin(QStringLiteral("within"),
                                 QStringLiteral("due: и те, чей срок наступит в ближайшие ДНЕЙ, по "
                                                "умолчанию 0"),
                                 QStringLiteral("ДНЕЙ"));

// Shared by the commands that talk to one detector and leave a record: thresholds, set-threshold,
// zero, span and checksum. An option added here reaches all five and their help.
const std::vector<const QCommandLineOption*> kRecorded = {&kDataDir, &kSite, &kLine, &kTechnician};

// The options of the procedures.
const QCommandLineOption
    kCylinder(QStringLiteral("cylinder"),
              QStringLiteral("calibrate, bump-test: баллон ПГС из реестра, его "
                             "номер\n"
                             "или идентификатор; концентрация — по паспорту"),
              QStringLiteral("БАЛЛОН"));
const QCommandLineOption kGas(QStringLiteral("gas"),
                              QStringLiteral("calibrate, bump-test: концентрация газа, %НКПР, "
                                             "если\n"
                                             "баллона нет в реестре (вместо --cylinder)"),
                              QStringLiteral("ЗНАЧ"));
const QCommandLineOption kZeroGas(QStringLiteral("zero-gas"),
                                  QStringLiteral("calibrate: нулевой газ, %НКПР, по умолчанию 0 "
                                                 "(воздух)"),
                                  QStringLiteral("ЗНАЧ"));
const QCommandLineOption kCertificate(QStringLiteral("certificate"),
                                      QStringLiteral("calibrate, bump-test: записать протокол "
                                                     "(PDF, A4)"),
                                      QStringLiteral("ФАЙЛ"));
const QCommandLineOption kTemperature(QStringLiteral("temperature"),
                                      QStringLiteral("calibrate, bump-test: температура для "
                                                     "протокола"),
                                      QStringLiteral("ТЕКСТ"));
const QCommandLineOption kHumidity(QStringLiteral("humidity"),
                                   QStringLiteral("calibrate, bump-test: влажность для протокола"),
                                   QStringLiteral("ТЕКСТ"));
const QCommandLineOption kPressure(QStringLiteral("pressure"),
                                   QStringLiteral("calibrate, bump-test: давление для протокола"),
                                   QStringLiteral("ТЕКСТ"));

// Shared by calibrate and bump-test. --zero-gas is therefore known to bump-test as well, which
// lets ReadOptions refuse it with a message that gives the reason instead of calling it another
// command's option.
const std::vector<const QCommandLineOption*> kProcedureOptions = {
    &kDataDir, &kSite,        &kLine,        &kTechnician, &kCylinder, &kGas,
    &kZeroGas, &kCertificate, &kTemperature, &kHumidity,   &kPressure};

// Carries a refusal from any depth of the parsing up to ParseCommandLine. It does not derive from
// std::exception, so only a handler that names it will catch it.
class UsageError {
public:
    // The text may hold what the user typed exactly as given; ParseCommandLine passes it through
    // WrittenOut once, so code that throws need not do so.
    explicit UsageError(QString message) : message_(std::move(message)) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// Reads numbers as the chosen output writes them.
class NumberReader {
public:
    // The point is accepted in any format, the locale's separator only with text output. With ","
    // as the locale's separator, text output gives {".", ","} and messages use ","; with JSON or
    // CSV the list is {"."} and messages use the point.
    NumberReader(OutputFormat format, const QString& localeSeparator)
    {
        separators_.push_back(".");
        if (format == OutputFormat::Text && !localeSeparator.isEmpty() &&
            localeSeparator != QLatin1String("."))
            separators_.push_back(localeSeparator.toStdString());
        // The last entry is the locale's separator when one was added and the point otherwise.
        // Adding another separator after it would change how messages write numbers.
        messageSeparator_ = separators_.back();
    }

    // Throws the protocol's Error for text that is no number in any accepted form.
    double Read(const QString& text) const
    {
        const std::string utf8 = text.toStdString();
        // Keeps the error of the first attempt, the one with the point, so that a text wrong in
        // every form gets the same complaint whatever the locale.
        std::optional<Error> first;
        for (const std::string& separator : separators_) {
            try {
                // The first separator that fits wins: "7.5" is read at once, while "7,5" fails
                // with the point and is read on the second round if the comma is accepted.
                return TextToValue(utf8, separator);
            } catch (const Error& error) {
                if (!first)
                    first = error;
            }
        }
        // Reached only when every attempt threw, and the list holds at least the point, so an
        // error is always stored by now.
        throw *first;
    }

    // A value for the detector, encoded; refused in the protocol's words when it cannot be sent.
    CommandValue ToSend(const QString& text) const
    {
        // Both steps can throw the protocol's Error, the reading and the encoding. Either becomes
        // a UsageError, so a value that cannot be encoded ends the program's parsing and never
        // gets into CliOptions.
        try {
            return {FloatToBcd(Read(text), messageSeparator_)};
        } catch (const Error& error) {
            throw UsageError(QString::fromUtf8(error.what()));
        }
    }

private:
    // Tried in this order by Read; never empty, as the constructor puts the point in first.
    std::vector<std::string> separators_;
    // Handed to FloatToBcd so that its complaint can write numbers as the output does.
    std::string messageSeparator_;
};

// Used for --address, --old-address and the argument of set-address; what is put at the head of
// the message so the user sees which of them is wrong.
std::int32_t ReadAddress(const QString& text, const QString& what)
{
    // Text that is no address and an address outside the range get the same complaint. The typed
    // text is the last one filled in: a later arg() would also replace a marker such as %2 found
    // inside it.
    const std::optional<std::int32_t> address = ParseAddressText(text.toStdString());
    if (!address || *address < kMinAddress || *address > kMaxAddress)
        throw UsageError(QStringLiteral("%1: ожидается адрес от %2 до %3, а не %4")
                             .arg(what)
                             .arg(kMinAddress)
                             .arg(kMaxAddress)
                             .arg(QuotedValue(text)));
    return *address;
}

// The caller's complaint must have exactly one marker left for the refused text. For --timeout the
// caller has already filled %1 with the limit, and arg() then takes the lowest marker remaining,
// %2.
long long ReadWhole(const QString& text, long long low, long long high, const QString& complaint)
{
    // toLongLong also reports failure for a number too large for the type, so an overflow is
    // refused like any other text that is not a number.
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        throw UsageError(complaint.arg(QuotedValue(text)));
    return value;
}

// Compares the number with the value of each rate rather than with its spelling, and gathers the
// rates it passes for the message.
BaudRate ReadBaud(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    QStringList known;
    // Steps through the enumerators by adding one, so it needs BaudRate to be numbered without
    // holes from br110 to br256000, and a rate added outside these ends would not be accepted.
    for (int rate = static_cast<int>(BaudRate::br110); rate <= static_cast<int>(BaudRate::br256000);
         ++rate) {
        const auto baud = static_cast<BaudRate>(rate);
        // When the text is not a number, ok is false and no rate can match; the loop then runs to
        // its end and the message lists all the rates.
        if (ok && BaudRateValue(baud) == value)
            return baud;
        known << QString::number(BaudRateValue(baud));
    }
    throw UsageError(QStringLiteral("--baud: ожидается одна из скоростей %1, а не %2")
                         .arg(known.join(QStringLiteral(", ")), QuotedValue(text)));
}

// The words are compared exactly, so "None" or "EVEN" is refused.
ParityBits ReadParity(const QString& text)
{
    if (text == QLatin1String("none"))
        return ParityBits::prNone;
    if (text == QLatin1String("odd"))
        return ParityBits::prOdd;
    if (text == QLatin1String("even"))
        return ParityBits::prEven;
    throw UsageError(
        QStringLiteral("--parity: ожидается none, odd или even, а не %1").arg(QuotedValue(text)));
}

// "FROM-TO" or a single address.
std::pair<int, int> ReadRange(const QString& text)
{
    // "1-20" splits into two ends; "5" gives a list of one, whose front and back are the same
    // item, so the range becomes 5 to 5. "1-2-3" gives three parts and is refused.
    const QStringList ends = text.split(QLatin1Char('-'));
    bool ok = ends.size() <= 2;
    std::pair<int, int> range;
    if (ok) {
        bool firstOk = false;
        bool lastOk = false;
        range.first = ends.front().toInt(&firstOk);
        range.second = ends.back().toInt(&lastOk);
        // The lower end is checked against the minimum and the upper against the maximum; with
        // first <= second this keeps both inside. "20-1" fails on the order, "1-" because its
        // empty second part is no number.
        ok = firstOk && lastOk && range.first >= kMinAddress && range.first <= range.second &&
             range.second <= kMaxAddress;
    }
    if (!ok)
        throw UsageError(QStringLiteral("scan: ожидается диапазон адресов ОТ-ДО в пределах "
                                        "%1..%2, например 1-20, а не %3")
                             .arg(kMinAddress)
                             .arg(kMaxAddress)
                             .arg(QuotedValue(text)));
    return range;
}

// Both arguments are present when this runs, since the command's row asks for exactly two and
// ReadOptions counts them first.
void ReadThreshold(CliOptions& options, const QStringList& arguments, const NumberReader& numbers)
{
    if (arguments.at(0) != QLatin1String("1") && arguments.at(0) != QLatin1String("2"))
        throw UsageError(QStringLiteral("set-threshold: номер порога 1 или 2, а не %1")
                             .arg(QuotedValue(arguments.at(0))));
    options.threshold = arguments.at(0).toInt();
    // Encoded already while the command line is being read, so a value the protocol cannot carry
    // is a usage error and not a failure in the middle of the work.
    options.value = numbers.ToSend(arguments.at(1));
}

// Serves zero and span alike; which correction it is shows only in CliOptions::command.
void ReadCorrection(CliOptions& options, const QStringList& arguments, const NumberReader& numbers)
{
    options.value = numbers.ToSend(arguments.at(0));
}

// Fills two fields from one argument: the address as a number, and the same address encoded as the
// value to send.
void ReadNewAddress(CliOptions& options, const QStringList& arguments, const NumberReader& numbers)
{
    options.newAddress = ReadAddress(arguments.at(0), QStringLiteral("set-address"));
    // Encodes the number that was read and checked, written afresh, not the text as typed.
    options.value = numbers.ToSend(QString::number(options.newAddress));
}

// Without an argument the range keeps the defaults of CliOptions.
void ReadScanRange(CliOptions& options, const QStringList& arguments, const NumberReader&)
{
    if (!arguments.isEmpty())
        std::tie(options.scanFirst, options.scanLast) = ReadRange(arguments.at(0));
}

// A missing tag leaves the field empty. The check for register show in ReadOptions relies on that
// to tell whether the detector was named by tag or by address.
void ReadTag(CliOptions& options, const QStringList& arguments, const NumberReader&)
{
    if (!arguments.isEmpty())
        options.tag = arguments.at(0);
}

// The row of register import requires one argument, so the first one exists here.
void ReadImportFolder(CliOptions& options, const QStringList& arguments, const NumberReader&)
{
    options.importFolder = arguments.at(0);
}

// A command: how it is written, what --help says of it, the options of its own and how its
// arguments are read. Adding a command to the program starts with a row here.
struct CommandSpec {
    // Rows are written with designated initializers, which C++ wants in the order of these fields;
    // moving a field means reordering the rows.
    CliCommand command = CliCommand::Read;
    // CommandNamed compares this with the typed words joined by one space, so a name of two words
    // must have a single space between them.
    QString name{};
    QString arguments{}; // as --help writes them after the name
    QString help{};      // its text in --help, line by line
    // Both counts are checked before read is called, which is what lets a reader index its
    // arguments without asking. A row that sets neither takes no arguments.
    qsizetype leastArguments = 0;
    qsizetype mostArguments = 0;
    // Printed after "команде ... нужно:", so a row whose leastArguments is above zero needs it.
    QString wanted{}; // what the arguments are, for a line that gives too few
    // Pointers to the option objects above. Options are recognised by address here, so a copy of
    // one would count as a different option.
    std::vector<const QCommandLineOption*> options{};
    // A whole sentence for the user, printed as it stands when --address is given.
    QString withoutAddress{}; // why --address is refused with it; empty: it is taken
    // Runs after the output format is known, with the command's own words already removed from the
    // list. Null for a command that has no arguments to read.
    void (*read)(CliOptions&, const QStringList&, const NumberReader&) = nullptr;
    bool onRegister = false; // works on the register alone: the line's options are refused

    // "register list" is written as two words.
    qsizetype Words() const { return name.count(QLatin1Char(' ')) + 1; }
};

// Has no subject: ReadOptions puts the command's name and a space before it and fills %1 with the
// refused option.
const QString kWithoutLine = QStringLiteral("работает с реестром, а не с линией: --%1 с ней не "
                                            "указывается");

// The order of the rows is the order of the commands in --help, and it also decides the order of
// their options there, through CommandOptions.
const std::vector<CommandSpec>& Commands()
{
    // Built at the first call and kept for the rest of the run. The rows copy kRecorded and
    // kProcedureOptions, so the table must not be asked for before this file's constants are
    // initialised.
    static const std::vector<CommandSpec> commands = {
        {.command = CliCommand::Read,
         .name = QStringLiteral("read"),
         .help = QStringLiteral("концентрация и статус, один раз")},
        {.command = CliCommand::Poll,
         .name = QStringLiteral("poll"),
         .help = QStringLiteral("то же раз за разом, строка на каждый опрос"),
         .options = {&kCount, &kInterval}},
        {.command = CliCommand::Thresholds,
         .name = QStringLiteral("thresholds"),
         .help = QStringLiteral("прочитать оба порога"),
         .options = kRecorded},
        {.command = CliCommand::SetThreshold,
         .name = QStringLiteral("set-threshold"),
         .arguments = QStringLiteral("1|2 ЗНАЧ"),
         .help = QStringLiteral("записать порог, затем прочитать оба"),
         .leastArguments = 2,
         .mostArguments = 2,
         .wanted = QStringLiteral("номер порога (1 или 2) и значение"),
         .options = kRecorded,
         .read = ReadThreshold},
        {.command = CliCommand::Zero,
         .name = QStringLiteral("zero"),
         .arguments = QStringLiteral("ЗНАЧ"),
         .help = QStringLiteral("корректировка нуля: газ с концентрацией ЗНАЧ, % НКПР"),
         .leastArguments = 1,
         .mostArguments = 1,
         .wanted = QStringLiteral("значение, % НКПР"),
         .options = kRecorded,
         .read = ReadCorrection},
        {.command = CliCommand::Span,
         .name = QStringLiteral("span"),
         .arguments = QStringLiteral("ЗНАЧ"),
         .help = QStringLiteral("корректировка чувствительности: калибровочный газ ЗНАЧ"),
         .leastArguments = 1,
         .mostArguments = 1,
         .wanted = QStringLiteral("значение, % НКПР"),
         .options = kRecorded,
         .read = ReadCorrection},
        {.command = CliCommand::Checksum,
         .name = QStringLiteral("checksum"),
         .help = QStringLiteral("контрольная сумма ПО"),
         .options = kRecorded},
        {.command = CliCommand::SetAddress,
         .name = QStringLiteral("set-address"),
         .arguments = QStringLiteral("НОВЫЙ"),
         .help = QStringLiteral("присвоить адрес НОВЫЙ (1..128). Запрос уходит по адресу 0\n"
                                "и его выполняет каждый датчик на линии: подключите один"),
         .leastArguments = 1,
         .mostArguments = 1,
         .wanted = QStringLiteral("новый адрес"),
         .options = {&kDataDir, &kSite, &kLine, &kTechnician, &kOldAddress},
         .withoutAddress = QStringLiteral("set-address уходит по адресу 0, всем датчикам на "
                                          "линии: --address с ней не указывается"),
         .read = ReadNewAddress},
        {.command = CliCommand::Scan,
         .name = QStringLiteral("scan"),
         .arguments = QStringLiteral("[ОТ-ДО]"),
         .help = QStringLiteral("найти датчики по адресам ОТ..ДО, по умолчанию 1-128"),
         .mostArguments = 1,
         .withoutAddress = QStringLiteral("scan опрашивает диапазон адресов: --address с ней "
                                          "не указывается"),
         .read = ReadScanRange},
        {.command = CliCommand::Listen,
         .name = QStringLiteral("listen"),
         .help = QStringLiteral("слушать линию, которую опрашивает другой мастер (ПЛК,\n"
                                "пульт), не передавая в неё ни байта: строка на обмен"),
         .options = {&kDuration},
         .withoutAddress = QStringLiteral("listen слушает всю линию: --address с ней не "
                                          "указывается")},
        {.command = CliCommand::RegisterList,
         .name = QStringLiteral("register list"),
         .help = QStringLiteral("датчики реестра: тег, место, адрес, калибровка, срок,\n"
                                "контрольная сумма ПО, отметки (объект: --site, --line)"),
         .options = {&kDataDir, &kSite, &kLine},
         .withoutAddress = QStringLiteral("register list выводит все датчики: для одного — "
                                          "register show --address N"),
         .onRegister = true},
        {.command = CliCommand::RegisterShow,
         .name = QStringLiteral("register show"),
         .arguments = QStringLiteral("[ТЕГ]"),
         .help = QStringLiteral("карточка датчика с тегом ТЕГ или адресом --address N:\n"
                                "вся история, новые записи первыми"),
         .mostArguments = 1,
         .options = {&kDataDir, &kSite, &kLine},
         .read = ReadTag,
         .onRegister = true},
        {.command = CliCommand::RegisterExport,
         .name = QStringLiteral("register export"),
         .help = QStringLiteral("все записи реестра, в порядке поступления"),
         .options = {&kDataDir, &kSite, &kLine},
         .withoutAddress = QStringLiteral("register export выводит весь реестр: --address с "
                                          "ней не указывается"),
         .onRegister = true},
        {.command = CliCommand::RegisterImport,
         .name = QStringLiteral("register import"),
         .arguments = QStringLiteral("ПАПКА"),
         .help = QStringLiteral("добавить новое из папки записей другой машины\n"
                                "(register.sqlite, calibrations.csv); повтор ничего не "
                                "добавляет"),
         .leastArguments = 1,
         .mostArguments = 1,
         .wanted = QStringLiteral("папка записей, из которой импортировать"),
         .options = {&kDataDir, &kTechnician},
         .withoutAddress = QStringLiteral("register import берёт всю папку: --address с ней не "
                                          "указывается"),
         .read = ReadImportFolder,
         .onRegister = true},
        {.command = CliCommand::Due,
         .name = QStringLiteral("due"),
         .help = QStringLiteral("датчики, которым нужна калибровка (с --within ДНЕЙ —\n"
                                "и в эти дни); код выхода 1, если есть просроченные"),
         .options = {&kDataDir, &kSite, &kLine, &kWithin},
         .withoutAddress = QStringLiteral("due выводит все датчики с наступившим сроком: "
                                          "--address с ней не указывается"),
         .onRegister = true},
        {.command = CliCommand::Calibrate,
         .name = QStringLiteral("calibrate"),
         .help = QStringLiteral("калибровка по шагам: ноль, газ, корректировки на\n"
                                "установившемся показании, t50/t90, пороги, итог"),
         .options = kProcedureOptions},
        {.command = CliCommand::BumpTest,
         .name = QStringLiteral("bump-test"),
         .help = QStringLiteral("проверка срабатывания: газ, пороги, показание, без\n"
                                "корректировки"),
         .options = kProcedureOptions},
    };
    // A reference to the one table: CommandNamed hands out pointers into it, and they stay valid
    // because nothing changes it.
    return commands;
}

// The command the positional arguments start with: one word, or two for "register ...".
const CommandSpec* CommandNamed(const QStringList& positional)
{
    // For "register show T-1" the one-word rows compare "register" and fail; the row of register
    // show joins the first two words and matches, leaving "T-1" as its argument.
    for (const CommandSpec& command : Commands()) {
        const qsizetype words = command.Words();
        // The size is checked first so that "register" alone matches no two-word command;
        // ParseCommandLine then gives it a message of its own.
        if (positional.size() >= words &&
            positional.mid(0, words).join(QLatin1Char(' ')) == command.name)
            return &command;
    }
    // Null means that no row fits; the caller decides on the wording.
    return nullptr;
}

// The options only some commands take, each once, in the order of the commands.
std::vector<const QCommandLineOption*> CommandOptions()
{
    // An option stands where the first command that takes it puts it: poll brings --count and
    // --interval, thresholds then --data-dir, --site, --line and --technician, set-address adds
    // only --old-address. Without the search for duplicates, --data-dir would be registered and
    // listed in the help once for each command that has it.
    std::vector<const QCommandLineOption*> options;
    for (const CommandSpec& command : Commands())
        for (const QCommandLineOption* option : command.options)
            if (std::find(options.begin(), options.end(), option) == options.end())
                options.push_back(option);
    return options;
}

// QCommandLineParser takes every argument that starts with "-" for options; a negative number
// given as a command's argument ("zero -1.5") is kept from it under this mark, put back after.
constexpr QChar kNegativeMark(0xE000);

// "zero -1.5" becomes the program's name, "zero" and the mark followed by "1.5". Values of options
// are marked as well, since at this point nothing tells them from arguments, so whatever is read
// back from a parser has to go through Unmarked.
QStringList MarkNegativeNumbers(const QStringList& arguments)
{
    QStringList marked{QStringLiteral("olvenor-cli")}; // the parser skips the program's name
    for (const QString& argument : arguments) {
        // A dash counts as a minus only before a digit, a point or a comma: "-1.5", "-.5" and
        // "-,5" are marked, while "-h", "--port" and a lone "-" are left for the parser.
        const bool negativeNumber =
            argument.size() > 1 && argument.front() == QLatin1Char('-') &&
            (argument.at(1).isDigit() || argument.at(1) == QLatin1Char('.') ||
             argument.at(1) == QLatin1Char(','));
        // The mark takes the place of the dash, one character for one, so Unmarked can put the
        // dash back in the same position.
        marked << (negativeNumber ? kNegativeMark + argument.mid(1) : argument);
    }
    return marked;
}

// Only the first character is looked at, the only place where MarkNegativeNumbers puts the mark;
// other text comes back unchanged.
QString Unmarked(QString text)
{
    if (text.startsWith(kNegativeMark))
        text[0] = QLatin1Char('-');
    return text;
}

// The same for a list, used for positional arguments and for all the values of an option.
QStringList Unmarked(const QStringList& texts)
{
    QStringList unmarked;
    for (const QString& text : texts)
        unmarked << Unmarked(text);
    return unmarked;
}

// The last name is the long one: for -h and --help this gives "help", and messages put "--" before
// it.
const QString& NameOf(const QCommandLineOption& option)
{
    return option.names().constLast();
}

// The second pass: the line read with the command's own options beside every command's, so that
// another command's option is refused by name.
void ReadOptions(const QStringList& line, const CommandSpec& command, CliOptions& options,
                 const QString& localeSeparator)
{
    // A fresh parser, because the one of the first pass accepts the options of all commands and
    // could not tell that one of them is out of place.
    QCommandLineParser parser;
    // Used three times below: to register the options, to look for repeated ones and bad
    // characters, and in ValueOf to tell whether an option may be asked for at all.
    std::vector<const QCommandLineOption*> known = kCommonOptions;
    known.insert(known.end(), command.options.begin(), command.options.end());
    known.insert(known.end(), {&kHelp, &kVersion});
    for (const QCommandLineOption* option : known)
        parser.addOption(*option);
    // For "read --count 3" the name count is unknown here; the search through the table finds
    // poll, and the message says whose option it is and which command was given. An option shared
    // by several commands is credited to the first row that has it.
    if (!parser.parse(line)) {
        // The first pass knew every option: what is unknown now is another command's.
        for (const QString& name : parser.unknownOptionNames())
            for (const CommandSpec& other : Commands())
                for (const QCommandLineOption* option : other.options)
                    if (option->names().contains(name))
                        throw UsageError(QStringLiteral("--%1 — параметр команды %2, а не %3")
                                             .arg(name, other.name, command.name));
        // Left for a failure that is not about another command's option; the parser's own words
        // are used then.
        throw UsageError(parser.errorText());
    }

    // Holds a name for each time an option was typed, repeats included, which is what makes the
    // count below possible.
    const QStringList& typed = parser.optionNames();
    for (const QCommandLineOption* option : known) {
        // Counts by all the names of an option, so a short and a long form of the same one would
        // add up.
        const auto given = std::count_if(typed.begin(), typed.end(), [option](const QString& n) {
            return option->names().contains(n);
        });
        // Without this, "--address 1 --address 2" would quietly use 2, as
        // QCommandLineParser::value returns the last value given.
        if (given > 1)
            throw UsageError(QStringLiteral("--%1 указан дважды").arg(NameOf(*option)));
        // Checked for every option in one place, before any value is used, so the free texts
        // further down (site, technician, temperature and so on) need no check of their own for
        // control characters.
        for (const QString& value : Unmarked(parser.values(*option)))
            if (const QString complaint = ControlCharacterComplaint(value); !complaint.isEmpty())
                throw UsageError(QStringLiteral("--%1: %2").arg(NameOf(*option), complaint));
    }
    // Positional arguments begin with the command itself: "register show T-1" gives three items,
    // and two are dropped below. The dashes are put back first, so a reader sees "-1.5" as it was
    // typed.
    QStringList arguments = Unmarked(parser.positionalArguments());
    arguments.remove(0, command.Words()); // the command's name
    for (const QString& argument : arguments)
        if (const QString complaint = ControlCharacterComplaint(argument); !complaint.isEmpty())
            throw UsageError(QStringLiteral("%1: %2").arg(command.name, complaint));

    // A value given, of an option the parser knows (another command's is not asked for).
    const auto ValueOf = [&parser, &known](const QCommandLineOption& option) {
        // Compares addresses, so it has to be called with the file's own option objects. Asking
        // the parser about an option it was never given makes Qt print a warning, hence the test
        // comes before isSet.
        const bool asked = std::find(known.begin(), known.end(), &option) != known.end();
        // An option not given yields nullopt, one given with an empty value yields an empty
        // string; the checks below depend on the difference to refuse --port '' instead of taking
        // the default.
        return asked && parser.isSet(option) ? std::optional(Unmarked(parser.value(option)))
                                             : std::nullopt;
    };

    // The format has to be settled before any number is read, because it decides which decimal
    // separators are accepted.
    if (parser.isSet(kJson) && parser.isSet(kCsv))
        throw UsageError(QStringLiteral("--json и --csv вместе не указываются"));
    if (parser.isSet(kJson))
        options.format = OutputFormat::Json;
    if (parser.isSet(kCsv))
        options.format = OutputFormat::Csv;
    // Where the locale writes a comma, "set-threshold 1 7,5" is taken with text output and refused
    // with --json. Creating the reader before the format is set would lose that rule.
    const NumberReader numbers(options.format, localeSeparator);

    // The item at index mostArguments is the first one too many: "read 5" allows none, so index 0,
    // "5", is quoted.
    if (arguments.size() > command.mostArguments)
        throw UsageError(QStringLiteral("лишний аргумент %1")
                             .arg(QuotedValue(arguments.at(command.mostArguments))));
    // Checked before the reader runs, since readers such as ReadThreshold index their arguments
    // directly.
    if (arguments.size() < command.leastArguments)
        throw UsageError(QStringLiteral("команде %1 нужно: %2").arg(command.name, command.wanted));
    // Comes before the options, as the check of register show below needs the tag already in
    // place.
    if (command.read)
        command.read(options, arguments, numbers);

    if (const std::optional<QString> port = ValueOf(kPort)) {
        if (port->isEmpty())
            throw UsageError(QStringLiteral("--port: нужно устройство"));
        // The device as the run will take it: a refused one never becomes the default port.
        PortMap map;
        QString why;
        // The map is thrown away afterwards and serves only as a judge of the device's spelling;
        // its first port name is there because a device has to be assigned to some port.
        if (!map.SetDevice(PortMap::PortNames().constFirst(), *port, &why))
            throw UsageError(QStringLiteral("--port: ") + why);
        // A TCP stream cannot be opened for receiving alone.
        if (command.command == CliCommand::Listen && NamesSerialServer(*port))
            throw UsageError(QStringLiteral("listen: прослушивание через сервер "
                                            "последовательных портов (tcp://) не "
                                            "поддерживается, нужен адаптер на линии"));
        // The text is stored as typed, not in a form the map may have made of it.
        options.port = *port;
    }
    // A command that addresses no single detector explains itself through withoutAddress; the
    // refusal comes before the address is read, so even a wrong one gets that explanation.
    if (const std::optional<QString> address = ValueOf(kAddress)) {
        if (!command.withoutAddress.isEmpty())
            throw UsageError(command.withoutAddress);
        options.address = ReadAddress(*address, QStringLiteral("--address"));
    }
    if (const std::optional<QString> baud = ValueOf(kBaud))
        options.line.Baud = ReadBaud(*baud);
    if (const std::optional<QString> parity = ValueOf(kParity))
        options.line.Parity = ReadParity(*parity);
    // arg() fills in the limit here and leaves the second marker for ReadWhole, which puts the
    // refused text there.
    if (const std::optional<QString> timeout = ValueOf(kTimeout)) {
        options.timeout = std::chrono::milliseconds(ReadWhole(
            *timeout, 1, kMaxTimeoutMs,
            QStringLiteral("--timeout: ожидается время в миллисекундах от 1 до %1, а не %2")
                .arg(kMaxTimeoutMs)));
        // Kept apart from the value, because a typed timeout equal to the default could not
        // otherwise be told from none at all.
        options.timeoutGiven = true;
    }
    // The upper bound is only a ceiling for the count and is not mentioned in the message.
    if (const std::optional<QString> count = ValueOf(kCount))
        options.pollCount = ReadWhole(*count, 1, 1'000'000'000'000LL,
                                      QStringLiteral("--count: ожидается число опросов от 1, а "
                                                     "не %1"));
    if (const std::optional<QString> interval = ValueOf(kInterval)) {
        // Below the accepted range, so text that cannot be read leaves it at -1 and gets the same
        // message as a number out of range.
        double seconds = -1;
        try {
            seconds = numbers.Read(*interval);
        } catch (const Error&) {
        }
        // Written as the negation of the accepted range, so that a NaN, for which every comparison
        // is false, is refused too.
        if (!(seconds >= 0 && seconds <= kMaxIntervalSeconds))
            throw UsageError(
                QStringLiteral("--interval: ожидается число секунд от 0 до %1, а не %2")
                    .arg(kMaxIntervalSeconds)
                    .arg(QuotedValue(*interval)));
        // Rounded to whole milliseconds: 0.25 becomes 250.
        options.pollInterval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (const std::optional<QString> duration = ValueOf(kDuration)) {
        // Works as for --interval: a failed reading leaves -1, which the range check refuses. Zero
        // is refused here as well, the lower bound being exclusive.
        double seconds = -1;
        try {
            seconds = numbers.Read(*duration);
        } catch (const Error&) {
        }
        if (!(seconds > 0 && seconds <= kMaxDurationSeconds))
            throw UsageError(
                QStringLiteral("--duration: ожидается число секунд больше 0 и до %1, а не %2")
                    .arg(kMaxDurationSeconds)
                    .arg(QuotedValue(*duration)));
        options.listenFor = std::chrono::milliseconds(std::llround(seconds * 1000));
    }

    // Only the options that describe the connection are listed: --address stays out because
    // register show takes it, and the other register commands refuse it through withoutAddress.
    // All four are common options, so the parser knows them and isSet may be asked directly.
    if (command.onRegister)
        for (const QCommandLineOption* lineOption : {&kPort, &kBaud, &kParity, &kTimeout})
            if (parser.isSet(*lineOption))
                throw UsageError(command.name + QLatin1Char(' ') +
                                 kWithoutLine.arg(NameOf(*lineOption)));
    // Tells a typed address from the default one, which the number in options.address cannot show.
    options.addressGiven = parser.isSet(kAddress);
    // The two flags are equal when both a tag and an address are given or when neither is, and
    // both cases are refused. "register show T-1" gives false against true and passes; an empty
    // tag counts as none.
    if (command.command == CliCommand::RegisterShow &&
        options.addressGiven == !options.tag.isEmpty())
        throw UsageError(QStringLiteral("register show: укажите тег или --address N, одно из "
                                        "двух"));
    // Left untouched when not given; a folder given as an empty string is refused so that it
    // cannot pass for the default.
    if (const std::optional<QString> folder = ValueOf(kDataDir)) {
        if (folder->isEmpty())
            throw UsageError(QStringLiteral("--data-dir: нужна папка"));
        options.dataDir = *folder;
    }
    const std::optional<QString> site = ValueOf(kSite);
    const std::optional<QString> siteLine = ValueOf(kLine);
    // A detector is a site's line and an address: what is done on one names both; a listing
    // may take a whole site.
    if (siteLine && !site)
        throw UsageError(QStringLiteral("--line: укажите и --site"));
    // "register list --site X" lists the whole site, while "zero --site X 0" is refused, because a
    // record about one detector needs the line too.
    if (site && !siteLine && !command.onRegister)
        throw UsageError(QStringLiteral("--site и --line указываются вместе"));
    // Trimming serves only to find a name made of spaces; the name is stored as it was typed.
    if (site && site->trimmed().isEmpty())
        throw UsageError(QStringLiteral("--site: нужно название объекта"));
    if (siteLine && siteLine->trimmed().isEmpty())
        throw UsageError(QStringLiteral("--line: нужно название линии"));
    // Blank names have been refused above, so an empty site here can only mean that the option was
    // not given. The same holds for the line and the technician.
    options.site = site.value_or(QString());
    options.siteLine = siteLine.value_or(QString());
    // Given empty, it is refused rather than left to the login name.
    const std::optional<QString> technician = ValueOf(kTechnician);
    if (technician && technician->trimmed().isEmpty())
        throw UsageError(QStringLiteral("--technician: нужно имя"));
    options.technician = technician.value_or(QString());
    if (const std::optional<QString> old = ValueOf(kOldAddress))
        options.oldAddress = ReadAddress(*old, QStringLiteral("--old-address"));
    // Only these two commands have the procedure options; for any other, the fields set in this
    // block keep their defaults.
    if (command.command == CliCommand::Calibrate || command.command == CliCommand::BumpTest) {
        if (options.format == OutputFormat::Csv)
            throw UsageError(command.name + QStringLiteral(": вывод --csv не поддерживается, "
                                                           "есть --json"));
        const std::optional<QString> cylinder = ValueOf(kCylinder);
        const std::optional<QString> gas = ValueOf(kGas);
        // Equal when both are given or neither is; exactly one source of the concentration is
        // required.
        if (cylinder.has_value() == gas.has_value())
            throw UsageError(command.name + QStringLiteral(": укажите --cylinder (баллон из "
                                                           "реестра) или --gas, одно из двух"));
        // The flag lowTaken says whether the lower bound itself is accepted: --gas needs more than
        // 0, as there must be gas to respond to, while --zero-gas may be 0, which is air. Both end
        // at 100 inclusive.
        const auto concentration = [&numbers](const QString& option, const QString& text,
                                              double low, bool lowTaken) {
            // NaN stands for text that could not be read. It fails every comparison, so the
            // negated checks below refuse it with the same message as a value out of range.
            double value = NAN;
            try {
                value = numbers.Read(text);
            } catch (const Error&) {
            }
            if (!(lowTaken ? value >= low : value > low) || !(value <= 100))
                throw UsageError(
                    QStringLiteral("--%1: ожидается концентрация %2 %3 до 100 "
                                   "%НКПР, а не %4")
                        .arg(option, lowTaken ? QStringLiteral("от") : QStringLiteral("больше"))
                        .arg(low)
                        .arg(QuotedValue(text)));
            return value;
        };
        if (cylinder) {
            if (cylinder->trimmed().isEmpty())
                throw UsageError(QStringLiteral("--cylinder: нужен номер баллона"));
            // Only the text is taken over; whether such a cylinder exists in the register is not
            // checked while parsing.
            options.cylinder = *cylinder;
        }
        if (gas)
            options.gas = concentration(QStringLiteral("gas"), *gas, 0, false);
        if (const std::optional<QString> zero = ValueOf(kZeroGas)) {
            // Needed because the option comes with the shared kProcedureOptions and the parser has
            // let it through.
            if (command.command == CliCommand::BumpTest)
                throw UsageError(QStringLiteral("--zero-gas: bump-test не проверяет ноль"));
            options.zeroGas = concentration(QStringLiteral("zero-gas"), *zero, 0, true);
        }
        if (const std::optional<QString> path = ValueOf(kCertificate)) {
            if (path->isEmpty())
                throw UsageError(QStringLiteral("--certificate: нужен файл"));
            options.certificatePath = *path;
        }
        // Free text for the certificate, with no format required; an empty value and a missing
        // option give the same empty string.
        options.temperature = ValueOf(kTemperature).value_or(QString());
        options.humidity = ValueOf(kHumidity).value_or(QString());
        options.pressure = ValueOf(kPressure).value_or(QString());
    }
    // The range keeps the number within int, so the conversion loses nothing.
    if (const std::optional<QString> within = ValueOf(kWithin))
        options.withinDays = int(ReadWhole(*within, 0, 3660,
                                           QStringLiteral("--within: ожидается число дней от 0 "
                                                          "до 3660, а не %1")));
}

} // namespace

// Answers from the same table that parsing uses, so a new register command needs only onRegister
// in its row.
bool WorksOnRegister(CliCommand command)
{
    for (const CommandSpec& spec : Commands())
        if (spec.command == command)
            return spec.onRegister;
    // For a command that has no row in the table.
    return false;
}

// Returns either options with an empty message or no options with the reason for the refusal. It
// prints nothing and does not end the program, which is why it calls QCommandLineParser::parse and
// not process.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& localeSeparator)
{
    // Both passes work on this marked list; a value taken from either has to be unmarked before
    // use.
    const QStringList line = MarkNegativeNumbers(arguments);
    // The first pass knows every command's options, so that each takes its value, and finds the
    // command.
    QCommandLineParser every;
    for (const QCommandLineOption* option : kCommonOptions)
        every.addOption(*option);
    // If the first parser did not know an option such as --count, it could not tell that the next
    // word is its value, and the 3 of "--count 3 poll" would be taken for the command.
    for (const QCommandLineOption* option : CommandOptions())
        every.addOption(*option);
    every.addOption(kHelp);
    every.addOption(kVersion);
    // Only remembered here: help has to work on a line with mistakes in it, so "--bogus --help"
    // shows the help and the failure is looked at afterwards.
    const bool parsed = every.parse(line);
    // Help and version win over anything else on the line, as in the other programs.
    if (every.isSet(kHelp) || every.isSet(kVersion)) {
        CliOptions options;
        // When both are given, help wins, and at most one of the two flags is set. No command is
        // looked for, so options.command keeps its default.
        options.help = every.isSet(kHelp);
        options.version = !options.help;
        return {options, {}};
    }
    try {
        if (!parsed)
            throw UsageError(every.errorText());
        // Unmarked so that a negative number standing where the command should be is quoted in the
        // message with its dash.
        const QStringList positional = Unmarked(every.positionalArguments());
        if (positional.isEmpty())
            throw UsageError(QStringLiteral("не указана команда"));
        const CommandSpec* command = CommandNamed(positional);
        // Handled apart from other unknown commands: "register" alone is asked for its second
        // word, and "register foo" is told that foo is not one of the four.
        if (!command && positional.constFirst() == QLatin1String("register"))
            throw UsageError(positional.size() == 1
                                 ? QStringLiteral("register: укажите list, show, export или "
                                                  "import")
                                 : QStringLiteral("неизвестная команда register %1: ожидается "
                                                  "list, show, export или import")
                                       .arg(QuotedValue(positional.at(1))));
        if (!command)
            throw UsageError(
                QStringLiteral("неизвестная команда %1").arg(QuotedValue(positional.constFirst())));
        // A fresh object for each call, so fields that ReadOptions does not write keep the
        // defaults of CliOptions.
        CliOptions options;
        options.command = command->command;
        ReadOptions(line, *command, options, localeSeparator);
        return {options, {}};
    } catch (const UsageError& error) {
        // The parser's own messages, and the protocol's, quote what they refuse as it was given.
        return {std::nullopt, WrittenOut(error.Message())};
    }
}

// The lists of commands and options come from the tables, so a new row shows up by itself. The
// prose around them, with the exit codes and examples, is written by hand and has to be edited
// along with the behaviour it describes.
QString HelpText()
{
    std::vector<HelpRow> commands;
    // The left column is the name and its arguments as typed, "set-threshold 1|2 ЗНАЧ"; a command
    // without arguments gets no trailing space.
    for (const CommandSpec& command : Commands())
        commands.push_back({command.arguments.isEmpty()
                                ? command.name
                                : command.name + QLatin1Char(' ') + command.arguments,
                            command.help});
    std::vector<HelpRow> options;
    // The common options come first; --port takes two rows, the second for a serial server over
    // TCP.
    for (const QCommandLineOption* option : kCommonOptions) {
        options.push_back({WrittenOption(*option), option->description()});
        if (option == &kPort)
            options.push_back({WrittenOption(kPort, kPortServerForm), kPortServerText});
    }
    // Options that belong to particular commands; most of their texts start with the name of the
    // command they go with.
    for (const QCommandLineOption* option : CommandOptions())
        options.push_back({WrittenOption(*option), option->description()});
    for (const QCommandLineOption* option : {&kHelp, &kVersion})
        options.push_back({WrittenOption(*option), option->description()});

    // The headings are joined with the two tables by concatenation, not through arg(), so a
    // percent sign in a description, as in "% НКПР", stays as written.
    return QStringLiteral(
               "olvenor-cli — газоанализатор Olvenor из командной строки: для сценариев,\n"
               "производственных линий и систем мониторинга. Те же запросы, что у окна olvenor.\n"
               "\n"
               "Использование: olvenor-cli [параметры] КОМАНДА [АРГУМЕНТЫ]\n"
               "\n"
               "Команды:\n") +
           HelpRows(commands, kHelpColumn) + QStringLiteral("\nПараметры:\n") +
           HelpRows(options, kHelpColumn) +
           QStringLiteral(
               "\n"
               "Числа пишутся с точкой, а при текстовом выводе — и с десятичным разделителем\n"
               "локали (LC_NUMERIC), которым программа тогда и печатает значения. Значение,\n"
               "которое нельзя передать прибору, отвергается до того, как что-либо уйдёт в линию.\n"
               "\n"
               "poll: опрос начинается раз в --interval секунд (но не раньше, чем закончится\n"
               "предыдущий). Опрос без показания (нет ответа, неверная CRC, отказ датчика) даёт\n"
               "строку с ошибкой, и опросы продолжаются. Ctrl+C (SIGINT) или SIGTERM: текущий\n"
               "опрос доводится до конца и допечатывается, порт закрывается; второй сигнал\n"
               "прерывает сразу. Строки выводятся сразу, по одной, и в канал (|). Код выхода "
               "poll:\n"
               "0 — каждый опрос дал показание, 1 — хотя бы один нет, 3 — порт потерян,\n"
               "128 + номер сигнала — прерван вторым сигналом до первого показания.\n"
               "\n"
               "scan: каждый адрес получает запрос данных, ответивший датчик — ещё запросы\n"
               "статуса и контрольной суммы; строка на каждый найденный датчик. Ответ, который\n"
               "дважды не сходится (неверная CRC, оборванный кадр), — строка «ошибка связи /\n"
               "возможно, несколько датчиков с адресом N». Код выхода scan: 0 — найден хотя бы\n"
               "один, 1 — ни одного.\n"
               "\n"
               "listen: порт открывается только на приём, в линию не уходит ни байта. Кадры\n"
               "делятся по паузам линии (3,5 символа при скорости --baud), а запрос и ответ,\n"
               "которые USB-адаптер отдал одним куском, — по длине и CRC. Строка на каждый\n"
               "обмен: запрос мастера и ответ датчика, или «нет ответа», если ответ не начался\n"
               "за --timeout; кадры вне обменов; датчик, который перестал или снова начал\n"
               "отвечать мастеру. Ctrl+C (SIGINT) или SIGTERM: начатое допечатывается, код\n"
               "выхода 0; 3 — порт не открывается или потерян.\n"
               "\n"
               "Реестр датчиков (register.sqlite в папке записей, общей с окном): zero, span,\n"
               "set-threshold, thresholds, checksum и set-address записывают в него, что\n"
               "сделано с датчиком, с объектом и линией из --site и --line (без них — «без\n"
               "объекта»: окно позволяет отнести такие записи к объекту позже). Датчик в\n"
               "реестре — объект, линия и адрес; set-address переносит его запись с\n"
               "--old-address на новый адрес. due: код выхода 0 — просроченных нет, 1 — есть\n"
               "(датчик без калибровки и даты установки тоже считается просроченным).\n"
               "\n"
               "Код выхода: 0 — успех; 1 — датчик не ответил, ответил с неверной CRC или отказал\n"
               "(исключение Modbus); 2 — неверные параметры или значение, которое нельзя передать\n"
               "прибору; 3 — порт не открывается, сервер (tcp://) не подключается или порт\n"
               "потерян; 4 — реестр датчиков не открывается или не принял запись (команда на\n"
               "датчике при этом выполнена). Команда, кроме poll и listen, прерванная сигналом,\n"
               "завершается сразу с кодом 128 + номер сигнала (130 для Ctrl+C).\n"
               "\n"
               "Примеры:\n"
               "  olvenor-cli --port /dev/ttyUSB0 --address 5 read\n"
               "  olvenor-cli --json poll --interval 5\n"
               "  olvenor-cli --port tcp://192.168.0.50:4001 --address 3 checksum\n"
               "  olvenor-cli set-threshold 1 7.5\n"
               "  olvenor-cli --port /dev/ttyUSB1 --json listen >> line.jsonl\n"
               "  olvenor-cli --site 'Котельная №3' --line 'Линия 1' --address 5 span 42.8\n"
               "  olvenor-cli register show --site 'Котельная №3' --line 'Линия 1' --address 5\n"
               "  olvenor-cli due --within 30 || echo 'есть просроченные'\n");
}

} // namespace olvenor::cli
