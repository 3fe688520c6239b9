#include "app/widgets/menu_arrow_style.h"
#include "app/widgets/window_fonts.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/program/stop_signals.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "core/settings/remembered_port.h"
#include "olvenor_version.h"
#include "record/data_folder.h"
#include "record/record_time.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

namespace {

void PrintHelp()
{
    std::printf(
        "Olvenor Service: настройка газоанализатора Olvenor по линии RS-485.\n\n"
        "%s\n\n"
        "  --port COMn=УСТРОЙСТВО  имя порта COMn (COM1-COM8) обозначает это устройство,\n"
        "                          например /dev/ttyUSB0 или псевдотерминал имитатора,\n"
        "                          или сервер последовательного порта в режиме raw TCP:\n"
        "                          tcp://УЗЕЛ:ПОРТ; можно указать несколько раз\n"
        "  --no-settings           начать со значений по умолчанию и не сохранять выбор\n"
        "                          (без него настройки порта и окон хранятся в\n"
        "                          $XDG_CONFIG_HOME/olvenor/olvenor.conf, обычно\n"
        "                          ~/.config/olvenor/olvenor.conf)\n"
        "  --data-dir ПАПКА        хранить журнал, обмен по линии и протоколы калибровки\n"
        "                          в этой папке вместо $XDG_DATA_HOME/olvenor\n"
        "                          (~/.local/share/olvenor)\n"
        "  -h, --help              показать эту справку\n"
        "  --version               показать версию программы\n\n"
        "Без --port: USB-адаптеры (/dev/ttyUSB0, /dev/ttyUSB1, ..., затем /dev/ttyACM0, ...)\n"
        "по порядку становятся COM1, COM2, ...; следующие имена - встроенные порты\n"
        "/dev/ttyS<n-1>.\n",
        olvenor::PortOptionsUsage().toLocal8Bit().constData());
}

bool HasArgument(int argc, char** argv, const char* name, const char* shortName = nullptr)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0 || (shortName && std::strcmp(argv[i], shortName) == 0))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application object, so that help and version need no display.
    if (HasArgument(argc, argv, "--help", "-h")) {
        PrintHelp();
        return 0;
    }
    if (HasArgument(argc, argv, "--version")) {
        std::printf("olvenor %s\n", OLVENOR_VERSION);
        return 0;
    }

    olvenor::ReadLocalTimeZoneOnce();
    // Desktops match the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(OLVENOR_APP_ID));
    QApplication app(argc, argv);
    olvenor::UseMenuArrowStyle();
    QStringList arguments = app.arguments();
    const bool noSettings = arguments.removeAll(QStringLiteral("--no-settings")) > 0;
    const olvenor::DataFolderOption dataFolder = olvenor::TakeDataFolderOption(arguments);
    if (!dataFolder.error.isEmpty()) {
        std::fprintf(stderr, "olvenor: %s\n", dataFolder.error.toLocal8Bit().constData());
        return 2;
    }
    const olvenor::PortOptions options = olvenor::PortOptionsFromArguments(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "olvenor: %s\n%s\n", options.error.toLocal8Bit().constData(),
                     olvenor::PortOptionsUsage().toLocal8Bit().constData());
        return 2;
    }
    if (const QString unread = olvenor::OpenProgramSettings(noSettings); !unread.isEmpty())
        std::fprintf(stderr, "olvenor: %s\n", unread.toLocal8Bit().constData());

    QApplication::setFont(olvenor::WindowFont());
    int result = 0;
    {
        olvenor::MainWindow window(options.map, olvenor::DataFolder(dataFolder.chosen));
        QString refused;
        window.Session().ChangePortSettings([&](olvenor::ComPort& port) {
            refused = olvenor::RestorePortChoices(port, options.map, olvenor::ProgramSettings());
        });
        if (!refused.isEmpty())
            std::fprintf(stderr, "olvenor: %s\n", refused.toLocal8Bit().constData());
        const olvenor::StopSignalWatch stopSignals([&window](int) {
            window.close();
            QApplication::quit();
        });
        window.show();
        result = app.exec();
    }
    if (const QString unwritten = olvenor::CloseProgramSettings(); !unwritten.isEmpty())
        std::fprintf(stderr, "olvenor: %s\n", unwritten.toLocal8Bit().constData());
    return result;
}
