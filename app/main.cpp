#include "app/main_window.h"
#include "app/stop_signals.h"
#include "app/window_fonts.h"
#include "serial/port_map.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: olvenor [--port COMn=DEVICE]...\n"
                 "Service tool for the Olvenor gas detector.\n\n"
                 "  --port COMn=DEVICE  let the port name COMn (COM1 to COM8) stand for DEVICE,\n"
                 "                      e.g. --port COM1=/dev/ttyUSB0; may be repeated\n"
                 "  --help              show this text\n\n"
                 "%s\n",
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
        PrintUsage(stdout);
        return 0;
    }

    QApplication app(argc, argv);
    const olvenor::PortOptions options = olvenor::PortOptionsFromArguments(app.arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "olvenor: %s\n", options.error.toLocal8Bit().constData());
        PrintUsage(stderr);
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
