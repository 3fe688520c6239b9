// olvenor-cli's command line: what is taken, what is refused and in which words, and the
// default port; then the program's own exit status for a refused line.

#include "cli/command_line.h"
#include "cli/default_port.h"
#include "core/port/port_map.h"
#include "core/program/qt_translation.h"
#include "olvenor_version.h"

#include "cli_rig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace olvenor;
using namespace olvenor::cli;

// The parsing tests call ParseCommandLine in this process with the decimal separator passed in, so
// they do not depend on the machine's locale. The firstUsbAdapter test searches a folder of its
// own making. The last two tests run the built program through RunCli and compare its output and
// exit status.
class CliCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void taken_data();
    void taken();
    void registerOptionsTaken();
    void helpAndVersionWin();
    void firstUsbAdapter_data();
    void firstUsbAdapter();
    void programExitsWithUsage();
    void programRefuses_data();
    void programRefuses();

private:
    // Owned by the test object, so that it stays in place for all the rows that expect Qt's
    // Russian words.
    std::unique_ptr<QtTranslation> translation_;
};

void CliCommandLine::initTestCase()
{
    // As the program reads its line.
    translation_ = std::make_unique<QtTranslation>(ProgramLanguage());
    // Failing here stops the whole run with the real cause, before the rows with Qt's own words
    // fail one by one.
    QVERIFY2(translation_->Installed(), "Qt's Russian translation (qt6-translations-l10n) is "
                                        "not installed: ./scripts/setup installs it");
}

// The error column is the bare text from ParseCommandLine. The program puts "olvenor-cli: " before
// it and a line pointing to --help after it, as programExitsWithUsage shows.
void CliCommandLine::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // An option by itself does not make a command, so --json alone is refused.
    QTest::newRow("no command") << QStringList{"--json"} << "не указана команда";
    QTest::newRow("unknown command") << QStringList{"reset"} << "неизвестная команда «reset»";
    // The parser's own words, from Qt's Russian translation.
    QTest::newRow("unknown option")
        << QStringList{"--colour", "read"} << "Неизвестный параметр «colour».";
    QTest::newRow("short option") << QStringList{"-x", "read"} << "Неизвестный параметр «x».";
    QTest::newRow("option without its value")
        << QStringList{"read", "--port"} << "Отсутствует значение после «--port».";
    QTest::newRow("value to a flag")
        << QStringList{"--json=1", "read"} << "Неожиданное значение после «--json».";
    // The carriage return belongs to the name, so this is not --port at all. The parser's message
    // gives the name without its dashes, with the control character as a visible escape.
    QTest::newRow("unknown option with a carriage return")
        << QStringList{"--port\r", "/dev/ttyUSB0", "read"} << "Неизвестный параметр «port\\r».";
    // The two spellings count as one option, and neither value wins over the other.
    QTest::newRow("option twice") << QStringList{"--address", "1", "--address=2", "read"}
                                  << "--address указан дважды";
    QTest::newRow("JSON and CSV") << QStringList{"--json", "--csv", "read"}
                                  << "--json и --csv вместе не указываются";
    // Address 0 reaches all detectors on the line and is what set-address uses, so a user may not
    // name it with --address.
    QTest::newRow("address 0") << QStringList{"--address", "0", "read"}
                               << "--address: ожидается адрес от 1 до 128, а не «0»";
    // One past the top of the range, 128.
    QTest::newRow("address 129") << QStringList{"--address", "129", "read"}
                                 << "--address: ожидается адрес от 1 до 128, а не «129»";
    QTest::newRow("address text") << QStringList{"--address", "one", "read"}
                                  << "--address: ожидается адрес от 1 до 128, а не «one»";
    QTest::newRow("speed the port has not")
        << QStringList{"--baud", "12345", "read"}
        << "--baud: ожидается одна из скоростей 110, 300, 600, 1200, 2400, 4800, 9600, 14400, "
           "19200, 38400, 56000, 57600, 115200, 128000, 256000, а не «12345»";
    QTest::newRow("parity mark") << QStringList{"--parity", "mark", "read"}
                                 << "--parity: ожидается none, odd или even, а не «mark»";
    QTest::newRow("time-out 0") << QStringList{"--timeout", "0", "read"}
                                << "--timeout: ожидается время в миллисекундах от 1 до 600000, "
                                   "а не «0»";
    // Milliseconds are whole numbers here, unlike the seconds of --interval, which may have a
    // fraction.
    QTest::newRow("time-out with a fraction")
        << QStringList{"--timeout", "1.5", "read"}
        << "--timeout: ожидается время в миллисекундах от 1 до 600000, а не «1.5»";
    QTest::newRow("empty port") << QStringList{"--port=", "read"} << "--port: нужно устройство";
    QTest::newRow("serial server without its port")
        << QStringList{"--port", "tcp://192.168.0.50", "read"}
        << "--port: «tcp://192.168.0.50» — не адрес сервера последовательного порта: ожидается "
           "tcp://УЗЕЛ:ПОРТ, где УЗЕЛ — имя или IP-адрес, ПОРТ — от 1 до 65535, например "
           "tcp://192.168.0.50:4001";
    // The scheme is recognised in capitals too, so this goes to the server address check and is
    // not taken for a device path. The path after the port number is what spoils it.
    QTest::newRow("serial server with a path")
        << QStringList{"--port=TCP://gateway:4001/ttyS0", "read"}
        << "--port: «TCP://gateway:4001/ttyS0» — не адрес сервера последовательного порта: "
           "ожидается tcp://УЗЕЛ:ПОРТ, где УЗЕЛ — имя или IP-адрес, ПОРТ — от 1 до 65535, "
           "например tcp://192.168.0.50:4001";
    QTest::newRow("count for read")
        << QStringList{"read", "--count", "3"} << "--count — параметр команды poll, а не read";
    // The option stands before the command here and after it in the row above: which command an
    // option belongs to is judged once the whole line is known.
    QTest::newRow("interval before scan")
        << QStringList{"--interval=2", "scan"} << "--interval — параметр команды poll, а не scan";
    QTest::newRow("count 0") << QStringList{"poll", "--count", "0"}
                             << "--count: ожидается число опросов от 1, а не «0»";
    // The parser takes "-1" as the value of --interval and not as an option, so the refusal is
    // about the range. The upper limit, 86400 seconds, is one day.
    QTest::newRow("negative interval")
        << QStringList{"poll", "--interval", "-1"}
        << "--interval: ожидается число секунд от 0 до 86400, а не «-1»";
    // With a comma as the separator, "2,5" is taken as 2500 ms in taken_data. Adding --json makes
    // the comma wrong, although refused() passes the same separator.
    QTest::newRow("interval with a comma and JSON")
        << QStringList{"--json", "poll", "--interval", "0,5"}
        << "--interval: ожидается число секунд от 0 до 86400, а не «0,5»";
    QTest::newRow("argument to read") << QStringList{"read", "5"} << "лишний аргумент «5»";
    QTest::newRow("threshold 3") << QStringList{"set-threshold", "3", "5"}
                                 << "set-threshold: номер порога 1 или 2, а не «3»";
    QTest::newRow("threshold without a value")
        << QStringList{"set-threshold", "1"}
        << "команде set-threshold нужно: номер порога (1 или 2) и значение";
    QTest::newRow("zero without a value")
        << QStringList{"zero"} << "команде zero нужно: значение, % НКПР";
    QTest::newRow("new address 200") << QStringList{"set-address", "200"}
                                     << "set-address: ожидается адрес от 1 до 128, а не «200»";
    // This command goes to every detector on the line, so an --address would suggest a choice that
    // it does not make; it is refused and not ignored.
    QTest::newRow("set-address with an address")
        << QStringList{"--address", "3", "set-address", "5"}
        << "set-address уходит по адресу 0, всем датчикам на линии: --address с ней не "
           "указывается";
    // Both ends lie within 1 to 128, so it is their order that is refused.
    QTest::newRow("scan range reversed")
        << QStringList{"scan", "20-10"}
        << "scan: ожидается диапазон адресов ОТ-ДО в пределах 1..128, например 1-20, а не «20-10»";
    QTest::newRow("scan beyond 128")
        << QStringList{"scan", "1-200"}
        << "scan: ожидается диапазон адресов ОТ-ДО в пределах 1..128, например 1-20, а не «1-200»";
    QTest::newRow("scan range without its end")
        << QStringList{"scan", "5-"}
        << "scan: ожидается диапазон адресов ОТ-ДО в пределах 1..128, например 1-20, а не «5-»";
    QTest::newRow("scan with an address")
        << QStringList{"--address", "3", "scan"}
        << "scan опрашивает диапазон адресов: --address с ней не указывается";
    // Zero is refused here, though --interval accepts it. The upper limit is 365 days of 86400
    // seconds, 31536000.
    QTest::newRow("listen for no time") << QStringList{"listen", "--duration", "0"}
                                        << "--duration: ожидается число секунд больше 0 и до "
                                           "31536000, а не «0»";
    QTest::newRow("duration for poll") << QStringList{"poll", "--duration", "5"}
                                       << "--duration — параметр команды listen, а не poll";
    QTest::newRow("argument to listen") << QStringList{"listen", "3"} << "лишний аргумент «3»";
    // The register's commands and options.
    QTest::newRow("register alone")
        << QStringList{"register"} << "register: укажите list, show, export или import";
    QTest::newRow("register, unknown")
        << QStringList{"register", "drop"}
        << "неизвестная команда register «drop»: ожидается list, show, export или import";
    // A line is named within a site, so --line has no meaning by itself, even for a listing.
    QTest::newRow("line without its site")
        << QStringList{"register", "list", "--line", "1"} << "--line: укажите и --site";
    // For a command to a detector the rule works both ways: a site without its line is refused as
    // well.
    QTest::newRow("a detector's site without its line")
        << QStringList{"--site", "Котельная", "span", "42.8"}
        << "--site и --line указываются вместе";
    // Two spaces count as no name at all.
    QTest::newRow("blank site") << QStringList{"register", "list", "--site", "  "}
                                << "--site: нужно название объекта";
    // Register commands read records and open no port, so an option for the line is an error and
    // not something to pass over silently.
    QTest::newRow("port for the register")
        << QStringList{"register", "list", "--port", "/dev/ttyUSB0"}
        << "register list работает с реестром, а не с линией: --port с ней не указывается";
    // With the row below this covers both ways to break the rule of exactly one: neither a tag nor
    // an address, and both together.
    QTest::newRow("show, neither tag nor address")
        << QStringList{"register", "show"}
        << "register show: укажите тег или --address N, одно "
           "из двух";
    QTest::newRow("show, both") << QStringList{"register", "show", "Т-5", "--address", "5"}
                                << "register show: укажите тег или --address N, одно из двух";
    QTest::newRow("list with an address")
        << QStringList{"register", "list", "--address", "5"}
        << "register list выводит все датчики: для одного — register show --address N";
    QTest::newRow("import without a folder")
        << QStringList{"register", "import"}
        << "команде register import нужно: папка записей, из которой импортировать";
    QTest::newRow("within for list") << QStringList{"register", "list", "--within", "30"}
                                     << "--within — параметр команды due, а не register list";
    // Zero days is allowed; the upper limit, 3660, is a little over ten years.
    QTest::newRow("negative within") << QStringList{"due", "--within", "-1"}
                                     << "--within: ожидается число дней от 0 до 3660, а не «-1»";
    QTest::newRow("old address for a correction")
        << QStringList{"--old-address", "3", "span", "42.8"}
        << "--old-address — параметр команды set-address, а не span";
    QTest::newRow("old address 0") << QStringList{"set-address", "5", "--old-address", "0"}
                                   << "--old-address: ожидается адрес от 1 до 128, а не «0»";
    QTest::newRow("empty data folder")
        << QStringList{"--data-dir=", "checksum"} << "--data-dir: нужна папка";
    // The text is read as a number, exponent included, so the refusal is about size: 2e6 is
    // 2000000, above the largest value that can be sent, 999999.99999999.
    QTest::newRow("value that cannot be sent")
        << QStringList{"span", "2e6"}
        << "Значение 2000000 нельзя передать прибору: допустимы значения от -999999,99999999 до "
           "999999,99999999";
}

void CliCommandLine::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The comma is passed for all rows, as in a Russian locale, whatever locale the tests run in.
    const ParsedCommandLine parsed = ParseCommandLine(arguments, QStringLiteral(","));
    // A refused line gives no options at all, so a caller cannot go on with a half-read command.
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.error, error);
}

// The rows name just what differs between them: address 1, an interval of 1000 ms and an empty
// port are what a line gets when it says nothing about them.
void CliCommandLine::taken_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("localeSeparator");
    QTest::addColumn<int>("address");
    QTest::addColumn<double>("value"); // 0: no value
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<QString>("port");

    QTest::newRow("defaults") << QStringList{"read"} << "," << 1 << 0.0 << qint64(1000)
                              << QString();
    // The address may be hexadecimal: 0x20 is 2 × 16 = 32.
    QTest::newRow("options after the command, = form")
        << QStringList{"read", "--address=0x20", "--port=/dev/ttyUSB3"} << "," << 32 << 0.0
        << qint64(1000) << "/dev/ttyUSB3";
    // A dollar sign marks hexadecimal as well: $7F is 7 × 16 + 15 = 127, within the limit of 128.
    QTest::newRow("address as the window reads it")
        << QStringList{"--address", "$7F", "read"} << "," << 127 << 0.0 << qint64(1000)
        << QString();
    QTest::newRow("locale's comma in text") << QStringList{"set-threshold", "2", "7,25"} << "," << 1
                                            << 7.25 << qint64(1000) << QString();
    // The point is accepted beside the locale's comma, so 7.25 and 7,25 give the same threshold.
    QTest::newRow("point in text with a comma locale")
        << QStringList{"set-threshold", "2", "7.25"} << "," << 1 << 7.25 << qint64(1000)
        << QString();
    // The minus sign must not make the parser take -1.5 for a short option.
    QTest::newRow("negative value")
        << QStringList{"zero", "-1.5"} << "." << 1 << -1.5 << qint64(1000) << QString();
    // A bare -- ends the options; what follows is the command's argument even if it begins with a
    // dash.
    QTest::newRow("value after --")
        << QStringList{"span", "--", "42.8"} << "." << 1 << 42.8 << qint64(1000) << QString();
    // Seconds become milliseconds: 2.5 × 1000 = 2500.
    QTest::newRow("interval in seconds") << QStringList{"poll", "--interval", "2,5", "--count", "4"}
                                         << "," << 1 << 0.0 << qint64(2500) << QString();
    QTest::newRow("interval 0") << QStringList{"--csv", "poll", "--interval", "0"} << "," << 1
                                << 0.0 << qint64(0) << QString();
    // The brackets keep the colons of the IPv6 address apart from the one before the port number,
    // and the port is kept exactly as it was typed.
    QTest::newRow("serial server") << QStringList{"--port", "tcp://[fe80::1]:4001", "read"} << ","
                                   << 1 << 0.0 << qint64(1000) << "tcp://[fe80::1]:4001";
}

void CliCommandLine::taken()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, localeSeparator);
    QFETCH(int, address);
    QFETCH(double, value);
    QFETCH(qint64, intervalMs);
    QFETCH(QString, port);
    const ParsedCommandLine parsed = ParseCommandLine(arguments, localeSeparator);
    // Checked before options is used, and on failure it prints the reason the line was refused.
    QVERIFY2(parsed.options, qPrintable(parsed.error));
    QCOMPARE(parsed.options->address, address);
    // What is sent: nothing for a command without a value.
    if (value == 0.0)
        QCOMPARE(parsed.options->value.encoded, olvenor::BcdValue{});
    else
        QCOMPARE(olvenor::BcdToFloat(parsed.options->value.encoded), value);
    QCOMPARE(qint64(parsed.options->pollInterval.count()), intervalMs);
    QCOMPARE(parsed.options->port, port);
}

void CliCommandLine::registerOptionsTaken()
{
    // Names with spaces, a number sign and Cyrillic letters have to come through whole, since each
    // is a single argument. The site and the line are given together, as a correction requires.
    const ParsedCommandLine span =
        ParseCommandLine({"--site", "Котельная №3", "--line", "Линия 1", "--technician", "Иванов",
                          "--data-dir", "/media/usb/visit", "--address", "5", "span", "42.8"},
                         ".");
    QVERIFY2(span.options, qPrintable(span.error));
    QCOMPARE(span.options->site, QStringLiteral("Котельная №3"));
    QCOMPARE(span.options->siteLine, QStringLiteral("Линия 1"));
    QCOMPARE(span.options->technician, QStringLiteral("Иванов"));
    QCOMPARE(span.options->dataDir, QStringLiteral("/media/usb/visit"));
    const ParsedCommandLine show = ParseCommandLine({"register", "show", "Котельная, ввод 2"}, ".");
    QVERIFY2(show.options, qPrintable(show.error));
    QCOMPARE(show.options->command, CliCommand::RegisterShow);
    QCOMPARE(show.options->tag, QStringLiteral("Котельная, ввод 2"));
    // The address defaults to 1, so its number cannot tell whether the user gave one. This flag
    // can, and register show has to know it to choose between tag and address.
    QVERIFY(!show.options->addressGiven);
    const ParsedCommandLine due = ParseCommandLine({"--json", "due", "--within", "30"}, ".");
    QVERIFY2(due.options, qPrintable(due.error));
    QCOMPARE(due.options->withinDays, 30);
    QCOMPARE(due.options->format, OutputFormat::Json);
    const ParsedCommandLine moved =
        ParseCommandLine({"set-address", "7", "--old-address", "5"}, ".");
    QVERIFY2(moved.options, qPrintable(moved.error));
    QCOMPARE(moved.options->oldAddress, 5);
    // The due command works on the register although its name does not begin with "register";
    // set-address works on the line, even with --old-address given.
    QVERIFY(WorksOnRegister(due.options->command));
    QVERIFY(!WorksOnRegister(moved.options->command));
}

void CliCommandLine::helpAndVersionWin()
{
    // Address 0 is refused in refused_data, yet a request for help is answered before the values
    // are judged.
    QVERIFY(ParseCommandLine({"--address", "0", "--help"}, ".").options->help);
    QVERIFY(ParseCommandLine({"nonsense", "-h"}, ".").options->help);
    QVERIFY(ParseCommandLine({"--version", "read"}, ".").options->version);
    // After -- the text --help is an ordinary argument, here the value for zero. It is not a
    // number, so the line is refused and no help is shown.
    QVERIFY(!ParseCommandLine({"zero", "--", "--help"}, ".").options);
}

void CliCommandLine::firstUsbAdapter_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("chosen");

    // Built-in serial ports are passed over, so a machine with no adapter gives an empty answer
    // and not a port that may have something else on it.
    QTest::newRow("none: no built-in port instead") << QStringList{"ttyS0", "ttyS1"} << QString();
    // Ordered by number, 2 before 10; plain text order would put ttyUSB10 first.
    QTest::newRow("USB adapters by number")
        << QStringList{"ttyS0", "ttyUSB10", "ttyUSB2"} << "ttyUSB2";
    // The kind of adapter comes before the number: ttyUSB1 is chosen over ttyACM0.
    QTest::newRow("ACM after USB") << QStringList{"ttyACM0", "ttyUSB1"} << "ttyUSB1";
    QTest::newRow("ACM alone") << QStringList{"ttyACM3"} << "ttyACM3";
}

void CliCommandLine::firstUsbAdapter()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Empty ordinary files are enough, because the expected choice depends on their names and
    // nothing is opened as a port.
    for (const QString& device : devices) {
        QFile file(dir.filePath(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString found = FirstUsbAdapter(PortMap(dir.path()));
    // For an empty name filePath would give the folder's own path, so the case with no adapter
    // needs an empty string written out.
    QCOMPARE(found, chosen.isEmpty() ? QString() : dir.filePath(chosen));
}

void CliCommandLine::programExitsWithUsage()
{
    const CliResult result = RunCli({"--address", "300", "read"});
    // Checked before the exit code, which means nothing after a crash or a time-out.
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: --address: ожидается адрес от 1 до 128, а не "
                                        "«300»\nСправка: olvenor-cli --help\n"));

    const CliResult help = RunCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    // Just the opening words are compared, so the option list below them can change without
    // breaking this test.
    QVERIFY(help.out.startsWith(QStringLiteral("olvenor-cli — газоанализатор Olvenor")));
    const CliResult version = RunCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("olvenor-cli " OLVENOR_VERSION "\n"));
}

void CliCommandLine::programRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // %1 is the option or command, %2 the quoted value with its control character escaped, %3 the
    // character's code in two hex digits.
    const QString control = QStringLiteral("%1: %2 содержит управляющий символ (код %3)");
    // A port list saved with CRLF endings: the command once went to the default port instead.
    QTest::newRow("carriage return after the port")
        << QStringList{"--port", "/dev/ttyUSB3\r", "set-threshold", "1", "33"}
        << control.arg("--port", "«/dev/ttyUSB3\\r»", "0d");
    QTest::newRow("tab inside the port") << QStringList{"--port=/dev/tty\tUSB0", "read"}
                                         << control.arg("--port", "«/dev/tty\\tUSB0»", "09");
    QTest::newRow("line feed after a serial server")
        << QStringList{"--port", "tcp://10.0.0.5:4001\n", "read"}
        << control.arg("--port", "«tcp://10.0.0.5:4001\\n»", "0a");
    QTest::newRow("terminal escape in the port")
        << QStringList{"--port", "\x1b[2J/dev/ttyUSB0", "read"}
        << control.arg("--port", "«\\x1b[2J/dev/ttyUSB0»", "1b");
    // Delete is 7f, far above the other ASCII control characters, which end at 1f, so a check for
    // small codes alone would miss it.
    QTest::newRow("delete after the address")
        << QStringList{"--address", "5\x7f", "read"} << control.arg("--address", "«5\\x7f»", "7f");
    QTest::newRow("carriage return after the interval")
        << QStringList{"poll", "--interval", "5\r"} << control.arg("--interval", "«5\\r»", "0d");
    // A value with no option of its own is reported under the name of its command.
    QTest::newRow("carriage return after a threshold")
        << QStringList{"set-threshold", "1", "33\r"}
        << control.arg("set-threshold", "«33\\r»", "0d");
    // The message gives the character's code point, 85, and not the two bytes c2 85 that carry it
    // in UTF-8.
    QTest::newRow("C1 control after a span gas")
        << QStringList{"span", QStringLiteral("42.8\u0085")}
        << control.arg("span", "«42.8\\x85»", "85");
    // An empty value, as an unset shell variable leaves behind, is refused and does not fall back
    // to the default port.
    QTest::newRow("empty port") << QStringList{"--port", "", "read"} << "--port: нужно устройство";
    QTest::newRow("empty address")
        << QStringList{"--address=", "read"} << "--address: ожидается адрес от 1 до 128, а не «»";
    QTest::newRow("empty time-out")
        << QStringList{"--timeout", "", "read"}
        << "--timeout: ожидается время в миллисекундах от 1 до 600000, а не «»";
    QTest::newRow("empty threshold")
        << QStringList{"set-threshold", "1", ""} << "'' is not a valid floating point value";
    QTest::newRow("empty technician")
        << QStringList{"--technician=", "zero", "0"} << "--technician: нужно имя";
    // The line is given too, so the blank site is the sole reason for the refusal.
    QTest::newRow("empty site") << QStringList{"--site", " ", "--line=1", "register", "list"}
                                << "--site: нужно название объекта";
    QTest::newRow("empty range")
        << QStringList{"scan", ""}
        << "scan: ожидается диапазон адресов ОТ-ДО в пределах 1..128, например 1-20, а не «»";
    QTest::newRow("port twice") << QStringList{"--port", "/dev/ttyUSB0", "read",
                                               "--port=/dev/ttyUSB1"}
                                << "--port указан дважды";
    // Repeating the same value is refused as well; the two are not compared to see whether they
    // agree.
    QTest::newRow("address twice")
        << QStringList{"--address=3", "--address=3", "read"} << "--address указан дважды";
    QTest::newRow("CSV twice") << QStringList{"--csv", "--csv", "read"} << "--csv указан дважды";
    QTest::newRow("site twice") << QStringList{"--site=A", "--site=B", "register", "list"}
                                << "--site указан дважды";
    QTest::newRow("count twice") << QStringList{"poll", "--count", "3", "--count=4"}
                                 << "--count указан дважды";
    // The first word is the command, so a second "read" counts as an argument, which read does not
    // take.
    QTest::newRow("command twice") << QStringList{"read", "read"} << "лишний аргумент «read»";
}

// What a user gets from the program: one message naming what was refused, status 2, and
// nothing sent anywhere (with no adapter on this machine, a port taken by default is status 3).
void CliCommandLine::programRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CliResult result = RunCli(arguments);
    QVERIFY(result.finished);
    // Compared before the exit code, so that a failing row first shows what the program said.
    QCOMPARE(result.err, QStringLiteral("olvenor-cli: ") + message +
                             QStringLiteral("\nСправка: olvenor-cli --help\n"));
    QCOMPARE(result.exitCode, 2);
    // Nothing goes to stdout, so a script that reads the results there never gets the error text
    // mixed in.
    QCOMPARE(result.out, QString());
}

QTEST_GUILESS_MAIN(CliCommandLine)
#include "tst_cli_command_line.moc"
