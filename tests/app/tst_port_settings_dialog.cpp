/*
 * Drives the port settings dialog through its real widgets and compares what it shows, and what it
 * hands back, with expected settings. The simpler tests build the dialog from a settings value and
 * a port map, change controls by object name and read Choices(). The tests that need a result to
 * be stored go through ShowPortSettings with a ComPort and a callback that plays the user, then
 * inspect the port afterwards. Device files are plain files and links in temporary folders, so no
 * serial hardware is needed. Each test builds its own objects, so none depends on another having
 * run.
 */
#include "app/dialogs/port_settings_dialog.h"
#include "core/port/com_port.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace olvenor;

namespace {

// Looks a child up by object name and type. A missing or differently typed control ends the whole
// run through qFatal, so callers can use the pointer without a null check. The default type is
// enough where only QWidget members such as isEnabled() are needed.
template <typename Widget = QWidget> Widget* Control(const QWidget& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(QLatin1String(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

// Sends a mouse click rather than calling a setter, so the button's own signals and enabled state
// take part. Looking it up as QAbstractButton lets one helper serve push buttons and check boxes
// alike.
void Click(const QWidget& dialog, const char* name)
{
    QTest::mouseClick(Control<QAbstractButton>(dialog, name), Qt::LeftButton);
}

// Starts from a default FlowControlSettings, so fields without a parameter, such as XonChar, keep
// their defaults. The four flags are plain bools in the order CTS out, DSR out, XON/XOFF out,
// XON/XOFF in; a swapped pair would still compile.
FlowControlSettings Flow(RtsControl rts, DtrControl dtr, bool cts, bool dsr, bool xonOut,
                         bool xonIn)
{
    FlowControlSettings flow;
    flow.ControlRTS = rts;
    flow.ControlDTR = dtr;
    flow.OutCTSFlow = cts;
    flow.OutDSRFlow = dsr;
    flow.XonXoffOut = xonOut;
    flow.XonXoffIn = xonIn;
    return flow;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with its _data slot by
// name, so both must be renamed together.
class PortSettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheDesignSettings();
    void showsTheCurrentSettings();
    void presets_data();
    void presets();
    void showsTheDeviceOfTheChosenName();
    void showsTheStableNameOfAnAdapter();
    void serialServerLeavesTheLineSettingsAlone();
    void refusesWhatIsNoDevice_data();
    void refusesWhatIsNoDevice();
    void okTakesTheChoicesAndCancelNothing_data();
    void okTakesTheChoicesAndCancelNothing();
};

void PortSettingsDialogTest::showsTheDesignSettings()
{
    PortSettingsDialog dialog(PortSettings{}, PortMap{});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Communication Settings"));
    QCOMPARE(dialog.size(), QSize(395, 327));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(Control<QGroupBox>(dialog, "CommonSettings")->title(),
             QStringLiteral("Common Settings"));
    QCOMPARE(Control<QGroupBox>(dialog, "FlowControl")->title(), QStringLiteral("Flow Control"));

    // Object name of each combo box with the entry a default PortSettings must select.
    const QList<std::pair<const char*, QString>> lists = {{"CommPort", "COM1"},
                                                          {"BaudRate", "9600"},
                                                          {"StopBits", "1"},
                                                          {"DataBits", "8"},
                                                          {"Parity", "None"}};
    for (const auto& [name, item] : lists) {
        auto* list = Control<QComboBox>(dialog, name);
        QCOMPARE(list->currentText(), item);
        QVERIFY(!list->isEditable());
        QVERIFY(!list->accessibleName().isEmpty());
    }
    // Fifteen rates make 14 the last index, so the next check pins the end of the list.
    QCOMPARE(Control<QComboBox>(dialog, "BaudRate")->count(), 15);
    QCOMPARE(Control<QComboBox>(dialog, "BaudRate")->itemText(14), QStringLiteral("256000"));
    QCOMPARE(Control<QComboBox>(dialog, "CommPort")->itemText(7), QStringLiteral("COM8"));
    QVERIFY(Control<QRadioButton>(dialog, "RtsDisable")->isChecked());
    QVERIFY(Control<QRadioButton>(dialog, "DtrDisable")->isChecked());
    for (const char* box :
         {"CtsOutputFlow", "DsrOutputFlow", "XonXoffOutputFlow", "XonXoffInputFlow"})
        QVERIFY(!Control<QCheckBox>(dialog, box)->isChecked());
    for (const char* preset : {"HardwareRtsCts", "HardwareDtrDsr", "SoftwareXonXoff", "ClearAll"})
        QVERIFY(Control<QPushButton>(dialog, preset)->isFlat());
    // Reading the untouched dialog must give back the settings it was built from.
    QCOMPARE(dialog.Choices(), PortSettings{});
}

void PortSettingsDialogTest::showsTheCurrentSettings()
{
    PortSettings current;
    // The values here differ from the defaults, so a control that ignored the settings passed in
    // would show up.
    current.PortNum = QStringLiteral("COM5");
    current.Baud = BaudRate::br115200;
    current.Stop = StopBits::sbTwoStopBits;
    current.Data = DataBits::dbSeven;
    current.Parity = ParityBits::prSpace;
    current.FlowControl =
        Flow(RtsControl::rtsToggle, DtrControl::dtrEnable, false, true, true, false);
    current.FlowControl.XonChar = 0x01; // kept though the dialog does not show it
    PortSettingsDialog dialog(current, PortMap{});
    QCOMPARE(Control<QComboBox>(dialog, "CommPort")->currentText(), QStringLiteral("COM5"));
    QCOMPARE(Control<QComboBox>(dialog, "BaudRate")->currentText(), QStringLiteral("115200"));
    QCOMPARE(Control<QComboBox>(dialog, "StopBits")->currentText(), QStringLiteral("2"));
    QCOMPARE(Control<QComboBox>(dialog, "DataBits")->currentText(), QStringLiteral("7"));
    QCOMPARE(Control<QComboBox>(dialog, "Parity")->currentText(), QStringLiteral("Space"));
    QVERIFY(Control<QRadioButton>(dialog, "RtsToggle")->isChecked());
    QVERIFY(Control<QRadioButton>(dialog, "DtrEnable")->isChecked());
    QCOMPARE(dialog.Choices(), current);

    // Index 0 is 110 baud and index 3 of the parity list is Mark. The CTS box starts unchecked, so
    // one click turns it on.
    Control<QComboBox>(dialog, "BaudRate")->setCurrentIndex(0);
    Control<QComboBox>(dialog, "Parity")->setCurrentIndex(3);
    Click(dialog, "CtsOutputFlow");
    // Starting from current means the untouched values, including the hidden XonChar, must survive
    // the edits.
    PortSettings expected = current;
    expected.Baud = BaudRate::br110;
    expected.Parity = ParityBits::prMark;
    expected.FlowControl.OutCTSFlow = true;
    QCOMPARE(dialog.Choices(), expected);
}

void PortSettingsDialogTest::presets_data()
{
    QTest::addColumn<FlowControlSettings>("before");
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<FlowControlSettings>("after");
    using R = RtsControl;
    using D = DtrControl;
    // The defaults: RTS and DTR disabled and all four flags off.
    const FlowControlSettings none;
    // A starting point with some values already set, to show which of them a preset leaves alone.
    const FlowControlSettings mixed = Flow(R::rtsEnable, D::dtrEnable, false, false, true, false);
    QTest::newRow("rts/cts") << none << QByteArray("HardwareRtsCts")
                             << Flow(R::rtsHandshake, D::dtrDisable, true, false, false, false);
    // The preset changes only RTS and the CTS flag: DTR stays enabled and XON/XOFF output stays
    // on.
    QTest::newRow("rts/cts adds") << mixed << QByteArray("HardwareRtsCts")
                                  << Flow(R::rtsHandshake, D::dtrEnable, true, false, true, false);
    QTest::newRow("dtr/dsr") << mixed << QByteArray("HardwareDtrDsr")
                             << Flow(R::rtsEnable, D::dtrHandshake, false, true, true, false);
    // Output XON/XOFF is already on and must stay on, so the preset sets the flags rather than
    // toggling them.
    QTest::newRow("xon/xoff") << mixed << QByteArray("SoftwareXonXoff")
                              << Flow(R::rtsEnable, D::dtrEnable, false, false, true, true);
    // Everything starts switched on, so a value that the button failed to reset would differ from
    // none.
    QTest::newRow("clear all") << Flow(R::rtsToggle, D::dtrHandshake, true, true, true, true)
                               << QByteArray("ClearAll") << none;
}

void PortSettingsDialogTest::presets()
{
    QFETCH(FlowControlSettings, before);
    QFETCH(QByteArray, preset);
    QFETCH(FlowControlSettings, after);
    PortSettings current;
    current.FlowControl = before;
    PortSettingsDialog dialog(current, PortMap{});
    Click(dialog, preset.constData());
    // Only the flow control may change; the other settings are compared as well.
    PortSettings expected = current;
    expected.FlowControl = after;
    QCOMPARE(dialog.Choices(), expected);
}

void PortSettingsDialogTest::showsTheDeviceOfTheChosenName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An ordinary file is enough to count as a present device here. Opening it for writing creates
    // it.
    const QString present = dir.filePath(QStringLiteral("adapter"));
    QFile file(present);
    QVERIFY(file.open(QIODevice::WriteOnly));
    PortMap map(dir.path());
    map.SetDevice(QStringLiteral("COM2"), present, nullptr);
    PortSettingsDialog dialog(PortSettings{}, map);
    auto* device = Control<QLineEdit>(dialog, "Device");
    auto* note = Control<QLabel>(dialog, "DeviceNote");

    // COM1 is selected first and has no assignment, so it falls back to ttyS0 in the map's folder.
    // That file was never created, hence the "not found" note.
    QCOMPARE(device->text(), dir.filePath(QStringLiteral("ttyS0")));
    QCOMPARE(note->text(), QStringLiteral("Устройство не найдено"));
    QCOMPARE(device->accessibleDescription(), note->text());
    // Changing the index from code still emits the combo box's change signal, so the device field
    // and note follow as they would for a user's choice.
    Control<QComboBox>(dialog, "CommPort")->setCurrentIndex(1);
    QCOMPARE(device->text(), present);
    QCOMPARE(note->text(), QString());
    // Picking another name changes the displayed path but is not an edit of it, so no device is
    // reported as chosen.
    QCOMPARE(dialog.ChosenDevice(), std::nullopt);
}

// A USB adapter's stable name beside its socket's, and a name given the stable name follows the
// adapter to another socket. The device folder is a made-up /dev with the links udev makes.
void PortSettingsDialogTest::showsTheStableNameOfAnAdapter()
{
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    for (const char* name : {"ttyUSB0", "ttyUSB1"}) {
        QFile device(dev.filePath(QLatin1String(name)));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
    const QString stable =
        dev.filePath(QStringLiteral("serial/by-id/usb-FTDI_FT232R_A10K5Q2X-if00-port0"));
    // A relative link target is resolved from the link's own folder: two levels up from
    // serial/by-id is the made-up device folder.
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB1"), stable));

    PortMap map(dev.path());
    // The lookup runs from device to link: ttyUSB1 has a link pointing at it, ttyUSB0 has none and
    // gives an empty string.
    QCOMPARE(map.StableName(dev.filePath(QStringLiteral("ttyUSB1"))), stable);
    QCOMPARE(map.StableName(dev.filePath(QStringLiteral("ttyUSB0"))), QString());
    QVERIFY(map.SetDevice(QStringLiteral("COM3"), stable, nullptr));
    {
        // The inner scope destroys this dialog before the link is moved; the later check builds a
        // new one from the same map.
        PortSettingsDialog dialog(PortSettings{}, map);
        auto* note = Control<QLabel>(dialog, "DeviceNote");
        Control<QComboBox>(dialog, "CommPort")->setCurrentIndex(1); // COM2: the second adapter
        QCOMPARE(Control<QLineEdit>(dialog, "Device")->text(), dev.filePath("ttyUSB1"));
        // The note depends on what the name is mapped to: a socket's device is followed by "=" and
        // its stable name, while a stable name is followed by an arrow and the device it leads to.
        QCOMPARE(note->text(), QStringLiteral("ttyUSB1 = usb-FTDI_FT232R_A10K5Q2X-if00-port0"));
        Control<QComboBox>(dialog, "CommPort")->setCurrentIndex(2);
        QCOMPARE(note->text(), QStringLiteral("usb-FTDI_FT232R_A10K5Q2X-if00-port0 → ttyUSB1"));
    }

    // Plugged into another socket: udev points the same name at the new device.
    QVERIFY(QFile::remove(stable));
    // QFile::link does not replace an existing file, so the old link had to be removed first.
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), stable));
    // The map was not touched: it still holds the link's path, and only resolving that path leads
    // to the new device. Both sides are made canonical because the temporary folder may itself lie
    // behind a link.
    QCOMPARE(map.DevicePath(QStringLiteral("COM3")), stable);
    QCOMPARE(QFileInfo(map.DevicePath(QStringLiteral("COM3"))).canonicalFilePath(),
             QFileInfo(dev.filePath(QStringLiteral("ttyUSB0"))).canonicalFilePath());
    PortSettingsDialog dialog(PortSettings{}, map);
    Control<QComboBox>(dialog, "CommPort")->setCurrentIndex(2);
    QCOMPARE(Control<QLabel>(dialog, "DeviceNote")->text(),
             QStringLiteral("usb-FTDI_FT232R_A10K5Q2X-if00-port0 → ttyUSB0"));
}

// For a serial server the line is the server's to set: the dialog says so and leaves the line
// settings as they were.
void PortSettingsDialogTest::serialServerLeavesTheLineSettingsAlone()
{
    ComPort port(PortMap{});
    PortSettings before = port.Settings();
    // The callback returns whether the dialog was accepted. QVERIFY and QCOMPARE normally leave
    // with a bare return, which does not fit a lambda returning bool, so a failed check returns
    // false instead; the address is then not stored and the comparisons after the call fail.
    ShowPortSettings(port, nullptr, [&](PortSettingsDialog& dialog) {
        dialog.show();
        auto* device = Control<QLineEdit>(dialog, "Device");
        // Selecting the old text first makes the typed address replace it instead of being
        // inserted into it.
        device->selectAll();
        QTest::keyClicks(device, QStringLiteral("tcp://127.0.0.1:4001"));
        // FlowControl is the group box, so disabling it also disables the buttons inside.
        for (const char* setting : {"BaudRate", "StopBits", "DataBits", "Parity", "FlowControl"})
            if (Control(dialog, setting)->isEnabled())
                return false;
        const QString note = Control<QLabel>(dialog, "DeviceNote")->text();
        if (!note.contains(QStringLiteral("задаёт сервер")))
            return false;
        Click(dialog, "OK");
        return dialog.result() == QDialog::Accepted;
    });
    // COM1 was the selected name throughout, so the address must be stored under it.
    QCOMPARE(port.Devices().DevicePath(QStringLiteral("COM1")),
             QStringLiteral("tcp://127.0.0.1:4001"));
    QVERIFY(port.OnSerialServer());
    QCOMPARE(port.Settings(), before);
}

void PortSettingsDialogTest::refusesWhatIsNoDevice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a name, not a path") << "ttyUSB0";
    QTest::newRow("nothing") << "";
    QTest::newRow("server port 0") << "tcp://127.0.0.1:0";
    QTest::newRow("server with a command") << "tcp://$(id):4001";
    QTest::newRow("another scheme") << "ssh://127.0.0.1:22";
    // Kept, it would make the settings file unreadable at the next start.
    QTest::newRow("a path with a control character pasted in") << "/dev/ttyUSB0\x7f";
}

void PortSettingsDialogTest::refusesWhatIsNoDevice()
{
    QFETCH(QString, typed);
    ComPort port(PortMap{});
    // Filled in by the callback and checked after it returns, since the dialog is only reachable
    // inside.
    bool stayed = false;
    QString reason;
    ShowPortSettings(port, nullptr, [&](PortSettingsDialog& dialog) {
        dialog.show();
        auto* device = Control<QLineEdit>(dialog, "Device");
        device->selectAll();
        // Clears the field explicitly: for the empty row keyClicks types nothing, and the old path
        // would otherwise remain and be accepted.
        QTest::keyClick(device, Qt::Key_Delete);
        // What no key types is pasted.
        const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
        if (std::any_of(typed.begin(), typed.end(), control)) {
            QGuiApplication::clipboard()->setText(typed);
            QTest::keyClick(device, Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(device, typed);
        }
        Click(dialog, "OK");
        // Visibility is the telling half, because a dialog's result is not Accepted before it
        // closes either. Both this and the note are read before Cancel hides the dialog.
        stayed = dialog.isVisible() && dialog.result() != QDialog::Accepted;
        reason = Control<QLabel>(dialog, "DeviceNote")->text();
        Click(dialog, "Cancel");
        return false;
    });
    QVERIFY(stayed);
    QVERIFY2(reason.contains(QStringLiteral("tcp://")) ||
                 reason.contains(QStringLiteral("управляющий символ")),
             qPrintable(reason));
    // COM1 must still lead where a fresh map sends it, so the refused text was not stored.
    QCOMPARE(port.Devices().DevicePath(QStringLiteral("COM1")), PortMap{}.DevicePath("COM1"));
}

void PortSettingsDialogTest::okTakesTheChoicesAndCancelNothing_data()
{
    // The object name of the button that closes the dialog, and whether the choices should reach
    // the port.
    QTest::addColumn<QByteArray>("leaveWith");
    QTest::addColumn<bool>("taken");
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("Cancel") << QByteArray("Cancel") << false;
}

void PortSettingsDialogTest::okTakesTheChoicesAndCancelNothing()
{
    QFETCH(QByteArray, leaveWith);
    QFETCH(bool, taken);
    // The port stays closed here, so the choices are only stored.
    ComPort port(PortMap{});
    ShowPortSettings(port, nullptr, [&](PortSettingsDialog& dialog) {
        dialog.show();
        // Index 2 is COM3 and index 8 is 19200 baud.
        Control<QComboBox>(dialog, "CommPort")->setCurrentIndex(2);
        Control<QComboBox>(dialog, "BaudRate")->setCurrentIndex(8);
        // The two presets add up: the first gives RTS handshake and CTS, the second both XON/XOFF
        // flags, while DTR stays disabled.
        Click(dialog, "HardwareRtsCts");
        Click(dialog, "SoftwareXonXoff");
        Click(dialog, leaveWith.constData());
        return dialog.result() == QDialog::Accepted;
    });

    // After Cancel this stays at the defaults, which are also what a new ComPort starts with.
    PortSettings expected;
    if (taken) {
        expected.PortNum = QStringLiteral("COM3");
        expected.Baud = BaudRate::br19200;
        expected.FlowControl =
            Flow(RtsControl::rtsHandshake, DtrControl::dtrDisable, true, false, true, true);
    }
    QCOMPARE(port.Settings(), expected);
    QVERIFY(!port.PortOpen());
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PortSettingsDialogTest)
#include "tst_port_settings_dialog.moc"
