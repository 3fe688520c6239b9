#include "app/main_window.h"
#include "app/stop_signals.h"
#include "app/window_fonts.h"
#include "serial/port_map.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

void PrintHelp()
{
    std::printf("Olvenor Service: настройка газоанализатора Olvenor по линии RS-485.\n\n"
                "%s\n\n"
                "  --port COMn=УСТРОЙСТВО  имя порта COMn (COM1-COM8) обозначает это устройство,\n"
                "                          например /dev/ttyUSB0 или псевдотерминал имитатора;\n"
                "                          можно указать несколько раз\n"
                "  -h, --help              показать эту справку\n\n"
                "Без --port: USB-адаптеры (/dev/ttyUSB0, /dev/ttyUSB1, ..., затем /dev/ttyACM0, ...)\n"
                "по порядку становятся COM1, COM2, ...; следующие имена - встроенные порты\n"
                "/dev/ttyS<n-1>.\n",
                olvenor::PortOptionsUsage().toLocal8Bit().constData());
}

bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application object, so that help needs no display.
    if (AsksForHelp(argc, argv)) {
        PrintHelp();
        return 0;
    }

    QApplication app(argc, argv);
    const olvenor::PortOptions options = olvenor::PortOptionsFromArguments(app.arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "olvenor: %s\n%s\n", options.error.toLocal8Bit().constData(),
                     olvenor::PortOptionsUsage().toLocal8Bit().constData());
        return 2;
    }

    QApplication::setFont(olvenor::WindowFont());
    olvenor::TForm1 form(options.map);
    olvenor::OnStopSignal([&form] {
        form.close();
        QApplication::quit();
    });
    form.show();
    return app.exec();
}
