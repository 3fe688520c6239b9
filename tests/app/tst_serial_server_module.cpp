// Qt Network, with what it brings, comes with the serial-server module, which the program loads
// when a port first names a serial server: not in the process while the window polls over a
// serial port, in it once a server's port is open, and the poll then goes over the server. With
// the module missing or broken, the port fails as a server that cannot be reached does, saying
// why.

#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"

#include "mapped_libraries.h"
#include "program_copy.h"
#include "testing/port_dialog_driver.h"
#include "testing/serial_server_process.h"
#include "testing/simulator_process.h"
#include "window_controls.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

constexpr int kReplyWaitMs = 5000;
const QStringList kNetworkLibraries{QStringLiteral("/olvenor-serial-server.so"),
                                    QStringLiteral("/libQt6Network.so")};

} // namespace

class SerialServerModuleTest : public QObject {
    Q_OBJECT

private slots:
    void loadedWhenAServerPortFirstOpens()
    {
        SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim.Start({"--concentration", "8"}), qPrintable(sim.Failure()));
        // ser2net opens the simulator's line only while a client is connected.
        SerialServerProcess server;
        QVERIFY2(server.Start(sim.Port()), qPrintable(server.Failure()));
        PortMap map;
        QString error;
        QVERIFY2(map.SetDevice(QStringLiteral("COM1"), sim.Port(), &error), qPrintable(error));
        QVERIFY2(map.SetDevice(QStringLiteral("COM2"), server.Address(), &error),
                 qPrintable(error));
        MainWindow window{map};
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto good = [&window] {
            return OperatorLogLines(window).count(QStringLiteral("Запрос данных - ок"));
        };

        ChooseCom(window, DialogAnswer::Ok, QStringLiteral("COM1"));
        QVERIFY(window.Session().Port().PortOpen());
        FindControl<QCheckBox>(window, QStringLiteral("PollingBox"))->setChecked(true);
        QTest::mouseClick(FindControl(window, QStringLiteral("ConnectButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(good() > 0, kReplyWaitMs);
        QCOMPARE(MappedOf(kNetworkLibraries), QStringList());

        ChooseCom(window, DialogAnswer::Ok, QStringLiteral("COM2"));
        QTRY_VERIFY_WITH_TIMEOUT(window.Session().Port().PortOpen(), kReplyWaitMs);
        QVERIFY(window.Session().Port().OnSerialServer());
        QCOMPARE(MappedOf(kNetworkLibraries), kNetworkLibraries);
        const qsizetype before = good();
        QTRY_VERIFY_WITH_TIMEOUT(good() > before, kReplyWaitMs);
        QCOMPARE(FindControl<QLabel>(window, QStringLiteral("ConcentrationLabel"))->text(),
                 QStringLiteral("C   8  %НКПР"));
        QCOMPARE(window.Errors().CurrentBox(), nullptr);
    }

    void missingOrBrokenModuleFailsThePort_data()
    {
        QTest::addColumn<QByteArray>("module"); // what lies where the module belongs; null: none
        QTest::addColumn<QString>("reason");    // part of the reason given
        QTest::addColumn<QStringList>("command");

        const QStringList read{QStringLiteral("read")};
        // A poll prints a record for each failed poll once it has begun: it has not.
        const QStringList poll{QStringLiteral("--json"), QStringLiteral("poll"),
                               QStringLiteral("--count"), QStringLiteral("2")};
        QTest::newRow("missing") << QByteArray() << "Нет файла" << read;
        QTest::newRow("missing, poll") << QByteArray() << "Нет файла" << poll;
        QTest::newRow("not a library") << QByteArray(200, 'x') << "invalid ELF header" << read;
    }

    // olvenor-cli, which takes the same port, copied into a tree of its own.
    void missingOrBrokenModuleFailsThePort()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        QFETCH(QStringList, command);
        QTemporaryDir tree;
        const auto [program, modulePath] = olvenor::testing::CopyProgramWithModule(
            tree, QStringLiteral(OLVENOR_CLI_PATH),
            QStringLiteral(OLVENOR_SERIAL_SERVER_MODULE_PATH), module);
        QVERIFY(!program.isEmpty());

        QProcess cli;
        cli.start(program,
                  QStringList{QStringLiteral("--port"), QStringLiteral("tcp://127.0.0.1:9")} +
                      command);
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitCode(), 3);
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        const QString said = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(said.startsWith(QStringLiteral(
                     "olvenor-cli: Не удалось подключиться к порту COM1 (tcp://127.0.0.1:9): ")) &&
                     said.contains(modulePath) && said.contains(reason),
                 qPrintable(said));
    }
};

QTEST_MAIN(SerialServerModuleTest)
#include "tst_serial_server_module.moc"
