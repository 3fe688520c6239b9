// The real window in a process of its own, against the simulator's port, polling; every line the
// operator log shows is announced on stdout once it is shown, so that a test can kill the process
// at any moment and know which lines the journal must hold.
//   window_child PORT DATA_DIR
#include "app/operator_log/operator_log.h"
#include "app/window/main_window.h"

#include "testing/port_dialog_driver.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_child PORT DATA_DIR\n");
        return 2;
    }
    olvenor::PortMap map;
    QString error;
    if (!map.SetDevice(QStringLiteral("COM1"), QString::fromLocal8Bit(argv[1]), &error))
        return 2;
    olvenor::MainWindow window(map, QString::fromLocal8Bit(argv[2]));
    window.show();
    olvenor::testing::ChooseCom(window);
    auto* log = window.findChild<olvenor::OperatorLog*>(QStringLiteral("OperatorLog"));

    std::size_t announced = 0;
    bool connected = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* connect = window.findChild<QPushButton*>(QStringLiteral("ConnectButton"));
        if (!connected && connect->isEnabled()) {
            connect->click(); // "Установить связь" once "Com" has opened the port
            connected = true;
        }
        const std::size_t lines = log->Lines().Size();
        for (; announced < lines; ++announced) {
            const QByteArray line = log->Lines().Line(announced).toUtf8() + '\n';
            if (::write(STDOUT_FILENO, line.constData(), std::size_t(line.size())) != line.size())
                return;
        }
    });
    watch.start(1);
    return app.exec();
}
