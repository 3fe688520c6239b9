/*
 * Turns the window program's arguments into a WindowCommandLine: a request for help or version,
 * the options to start with, or one message of refusal. The option table drives the parser, the
 * duplicate check and the help text, so an option added to it reaches all three, while storing
 * what was given stays the work of ReadOptions. Nothing is printed here and the program is not
 * ended: the caller acts on the result.
 */
#include "app/command_line.h"

#include "core/program/command_line_text.h"

#include <QCommandLineParser>

#include <algorithm>

namespace olvenor {
namespace {

// The third argument, the value's name, is what makes the parser expect a value. An option without
// one, such as --no-settings, is a plain switch.
const QCommandLineOption kPort(QStringLiteral("port"),
                               QStringLiteral("имя порта COMn (COM1-COM8) обозначает это "
                                              "устройство,\n"
                                              "например /dev/ttyUSB0 или псевдотерминал "
                                              "имитатора,\n"
                                              "или сервер последовательного порта в режиме raw "
                                              "TCP:\n"
                                              "tcp://УЗЕЛ:ПОРТ; можно указать несколько раз"),
                               QStringLiteral("COMn=УСТРОЙСТВО"));
const QCommandLineOption kNoSettings(QStringLiteral("no-settings"),
                                     QStringLiteral("начать со значений по умолчанию и не "
                                                    "сохранять выбор\n"
                                                    "(без него настройки порта и окон хранятся "
                                                    "в\n"
                                                    "$XDG_CONFIG_HOME/olvenor/olvenor.conf, "
                                                    "обычно\n"
                                                    "~/.config/olvenor/olvenor.conf)"));
const QCommandLineOption kDataDir(QStringLiteral("data-dir"),
                                  QStringLiteral("хранить журнал, обмен по линии и протоколы "
                                                 "калибровки\n"
                                                 "в этой папке вместо $XDG_DATA_HOME/olvenor\n"
                                                 "(~/.local/share/olvenor)"),
                                  QStringLiteral("ПАПКА"));
// The long name stands last because ReadOptions names an option in its messages by the last of its
// names.
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("показать эту справку"));
const QCommandLineOption kVersion(QStringLiteral("version"),
                                  QStringLiteral("показать версию программы"));

// In the order --help lists them.
const QCommandLineOption* const kOptions[] = {&kPort, &kNoSettings, &kDataDir, &kHelp, &kVersion};

QString Refused(const QString& option, const QString& why)
{
    // The two-argument arg() fills both places in one pass, so a %1 or %2 that happens to stand in
    // the complaint is left as it is.
    return QStringLiteral("Неверное значение параметра --%1: %2").arg(option, why);
}

// The options read from a line the parser took; the message of the first refusal otherwise.
QString ReadOptions(const QCommandLineParser& parser, WindowOptions& options)
{
    for (const QCommandLineOption* option : kOptions) {
        const QString& name = option->names().constLast();
        const QStringList& typed = parser.optionNames();
        // Counts the option under any of its names. With --no-settings typed twice the count is 2
        // and the line is refused; two --port are let through.
        const auto given = std::count_if(typed.begin(), typed.end(), [option](const QString& n) {
            return option->names().contains(n);
        });
        // --port alone is given once for each name.
        if (given > 1 && option != &kPort)
            return QStringLiteral("Параметр --%1 указан дважды").arg(name);
        // Control characters are refused before a value is taken as a port or a folder. A switch
        // has no values, so the loop does nothing for it.
        for (const QString& value : parser.values(name))
            if (const QString complaint = ControlCharacterComplaint(value); !complaint.isEmpty())
                return Refused(name, complaint);
    }
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Лишний аргумент %1: программа принимает только параметры")
            .arg(QuotedValue(parser.positionalArguments().constFirst()));

    // Ports gather in options.ports in the order typed. A refusal of the second value leaves the
    // first in place, so the options count only when no message is returned.
    for (const QString& value : parser.values(kPort)) {
        QString why;
        if (!TakePortOption(options.ports, value, &why))
            return why;
    }
    options.noSettings = parser.isSet(kNoSettings);
    if (parser.isSet(kDataDir)) {
        options.dataFolder = parser.value(kDataDir);
        // An empty dataFolder stands for the default folder, so --data-dir= would otherwise pass
        // as if the option had not been given.
        if (options.dataFolder.isEmpty())
            return QStringLiteral("У параметра --data-dir пустое значение: ожидается --data-dir "
                                  "ПАПКА");
    }
    return {};
}

} // namespace

// On a refusal asked stays Window, so a caller has to look at error before it opens a window.
WindowCommandLine ReadWindowCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    for (const QCommandLineOption* option : kOptions)
        parser.addOption(*option);
    WindowCommandLine line;
    // parse() reports a failure by its result, where process() would print it and end the program.
    // The options it did recognise can still be asked for, which lets help be answered on a bad
    // line.
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(kHelp)) {
        line.asked = WindowCommandLine::Asked::Help;
        return line;
    }
    // Looked at after help: with both on the line, help is what is shown.
    if (parser.isSet(kVersion)) {
        line.asked = WindowCommandLine::Asked::Version;
        return line;
    }
    // The parser's own messages quote what they refuse as it was given.
    line.error = WrittenOut(parsed ? ReadOptions(parser, line.options) : parser.errorText());
    return line;
}

QString WindowHelp()
{
    std::vector<HelpRow> rows;
    for (const QCommandLineOption* option : kOptions)
        rows.push_back({WrittenOption(*option), option->description()});
    return QStringLiteral("Olvenor Service: настройка газоанализатора Olvenor по линии RS-485.\n"
                          "\n") +
           WindowUsage() + QStringLiteral("\n\n") + HelpRows(rows, 26) +
           QStringLiteral("\n"
                          "Без --port: USB-адаптеры (/dev/ttyUSB0, /dev/ttyUSB1, ..., затем "
                          "/dev/ttyACM0, ...)\n"
                          "по порядку становятся COM1, COM2, ...; следующие имена - встроенные "
                          "порты\n"
                          "/dev/ttyS<n-1>.\n");
}

// Stands inside WindowHelp as well, which adds the line breaks after it; the text itself ends
// without one.
QString WindowUsage()
{
    return QStringLiteral("Использование: olvenor [--no-settings] [--port COMn=УСТРОЙСТВО]... "
                          "[--data-dir ПАПКА] (например, --port COM1=/dev/ttyUSB0 или --port "
                          "COM2=tcp://192.168.0.50:4001)");
}

} // namespace olvenor
