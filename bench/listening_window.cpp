// The real window listening to a line, for bench_listen's figure of its CPU: the main window and
// Сервис → "Прослушивание линии" shown, listening on the device given from the start, its
// service record in the folder given. A stop signal ends listening and the program; what was
// heard is printed first: "exchanges N unanswered M listed R".

#include "app/listen/heard_model.h"
#include "app/listen/listen_window.h"
#include "app/widgets/window_fonts.h"
#include "app/window/main_window.h"
#include "core/port/port_map.h"
#include "core/program/stop_signals.h"
#include "record/record_time.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // As the program does: local times read without looking at the zone's file each time.
    olvenor::ReadLocalTimeZoneOnce();
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_listening_window DEVICE DATA-FOLDER\n");
        return 2;
    }
    olvenor::PortMap map;
    if (!map.SetDevice(QStringLiteral("COM1"), QString::fromLocal8Bit(argv[1]), nullptr))
        return 2;
    QApplication::setFont(olvenor::WindowFont());
    olvenor::MainWindow window(map, QString::fromLocal8Bit(argv[2]));
    window.show();
    window.ListenChosen();
    olvenor::ListenWindow& listen = *window.Listen();
    QObject::connect(&listen.Listening(), &olvenor::LineListening::Started, &app, [] {
        std::fprintf(stderr, "listening\n");
        std::fflush(stderr);
    });
    QObject::connect(&listen.Listening(), &olvenor::LineListening::Refused, &app,
                     [](const QString& why) {
                         std::fprintf(stderr, "refused: %s\n", why.toLocal8Bit().constData());
                         QCoreApplication::exit(1);
                     });
    listen.StartListening();
    const olvenor::StopSignalWatch stop([&](int) {
        listen.StopListening();
        listen.Heard().Flush();
        std::printf("exchanges %lld unanswered %lld listed %d\n", listen.Listening().Exchanges(),
                    listen.Listening().Unanswered(), listen.Heard().rowCount());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
