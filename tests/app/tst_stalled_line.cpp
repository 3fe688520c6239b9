// The real window on a line that stops taking its requests, the test playing the detector on a
// pseudo-terminal: the window keeps handling its events, a request the line did not take in time
// is one error box however often it repeats, and once the line moves again no stale request
// reaches the detector and polling goes on by itself.

#include "app/widgets/address_spin_edit.h"
#include "app/widgets/caption_label.h"
#include "app/widgets/error_box.h"
#include "app/window/main_window.h"
#include "engine/exchange_engine.h"
#include "protocol/crc.h"

#include "testing/byte_array.h"
#include "testing/port_dialog_driver.h"
#include "testing/pseudo_terminal.h"
#include "testing/session_access.h"
#include "window_controls.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

enum class Hold { Xoff, FullQueue };

const QString kStallMessage = QStringLiteral(
    "WriteFile function failed (win error code: 110)\n"
    "Линия не приняла запрос вовремя: возможно, передачу задерживает управление потоком "
    "(RTS/CTS или XON/XOFF).");

} // namespace

Q_DECLARE_METATYPE(Hold)

class StalledLineTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void windowStaysResponsiveAndNothingStaleGoesOut_data();
    void windowStaysResponsiveAndNothingStaleGoesOut();
};

void StalledLineTest::windowStaysResponsiveAndNothingStaleGoesOut_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::newRow("XOFF with XON/XOFF output flow") << Hold::Xoff;
    QTest::newRow("a peer that never reads, its queue full") << Hold::FullQueue;
}

void StalledLineTest::windowStaysResponsiveAndNothingStaleGoesOut()
{
    QFETCH(Hold, hold);

    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true, .serveEventsWhileReading = true}};
    QVERIFY(pty.Valid());
    PortMap map;
    QVERIFY(map.SetDevice(QStringLiteral("COM1"), pty.Path(), nullptr));
    MainWindow window(map);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ChooseCom(window);
    QTRY_VERIFY(window.Session().Port().PortOpen());
    PortSettings settings = window.Session().Port().Settings();
    settings.FlowControl.XonXoffOut = hold == Hold::Xoff;
    window.Session().ChangePortSettings([&](ComPort& port) { port.ApplyChoices(settings); });

    if (hold == Hold::Xoff)
        QVERIFY(pty.HoldSlaveOutputWithXoff());
    else
        QVERIFY(pty.FillMasterInput() > 0);

    // Who was handled first: an event posted while the request waits on the line, or the
    // request's failure.
    QStringList order;
    connect(&window.Session().Port(), &ComPort::WriteFailed, this, [&](const QString& message) {
        if (!message.isEmpty())
            order << QStringLiteral("write failed");
    });
    FindControl<QCheckBox>(window, QStringLiteral("PollingBox"))->setChecked(true);
    QTest::mouseClick(FindControl(window, QStringLiteral("ConnectButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(SessionAccess::State(window.Session()).frameOnItsWay, 5000);
    QMetaObject::invokeMethod(
        &window,
        [&] {
            order << QStringLiteral("posted event");
            QVERIFY(window.Session().Port().WritePending());
        },
        Qt::QueuedConnection);

    QTRY_VERIFY_WITH_TIMEOUT(window.Errors().CurrentBox() != nullptr, 10000);
    QCOMPARE(order, (QStringList{QStringLiteral("posted event"), QStringLiteral("write failed")}));
    QMessageBox* box = window.Errors().CurrentBox();
    QCOMPARE(box->text(), kStallMessage);
    // The engine is free: the next poll goes out by itself and stalls as well, counted on the box.
    // (Dropping what a pseudo-terminal holds drops what its other end has not read: the peer's
    // queue is empty again and is filled once more.)
    if (hold == Hold::FullQueue)
        QVERIFY(pty.FillMasterInput() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(box->text().endsWith(QStringLiteral("Всего таких ошибок: 2")), 10000);
    QCOMPARE(window.Errors().Waiting(), 0);
    // A request that never went out is not "нет ответа".
    QCOMPARE(OperatorLogLines(window), QStringList());

    // The requests that stalled went to address 1; from now on they go to address 2.
    FindControl<AddressSpinEdit>(window, QStringLiteral("AddressField"))->SetValue(2);
    QTRY_VERIFY_WITH_TIMEOUT(!SessionAccess::State(window.Session()).frameOnItsWay, 5000);
    if (hold == Hold::Xoff)
        QVERIFY(pty.Write(QByteArrayLiteral("\x11")));

    const QByteArray stale = WithCrc(Hex("01 03 00 00 00 02"));
    const QByteArray fresh = WithCrc(Hex("02 03 00 00 00 02"));
    QByteArray line;
    for (int reads = 0; reads < 200 && !line.contains(fresh); ++reads)
        line += pty.Read(64 * 1024, 50);
    QVERIFY(line.contains(fresh));
    QVERIFY(!line.contains(stale));
    QVERIFY(pty.Write(WithCrc(Hex("02 03 04 04 42 80 00"))));
    QTRY_COMPARE_WITH_TIMEOUT(OperatorLogLines(window), QStringList{"Запрос данных - ок"}, 5000);
    QCOMPARE(FindControl<CaptionLabel>(window, QStringLiteral("ConcentrationLabel"))->text(),
             QStringLiteral("C   42,8  %НКПР"));
    QVERIFY(!line.mid(line.indexOf(fresh) + fresh.size()).contains(stale));
}

QTEST_MAIN(StalledLineTest)
#include "tst_stalled_line.moc"
