/*
 * Shows a port's line settings and device in a dialog of fixed layout and hands the accepted
 * choices back to the port. ShowPortSettings is the way in: it runs the dialog on copies of the
 * port's settings and device map, and touches the port only after acceptance. Inside, the lists
 * and radio buttons stand for enum values by their position, while device texts typed by the
 * operator are remembered for each port name until the dialog closes. The accept override checks
 * the device first and keeps the dialog open if it is refused.
 */
#include "app/dialogs/port_settings_dialog.h"

#include "core/port/com_port.h"
#include "core/port/serial_server_address.h"
#include "core/settings/program_settings.h"
#include "core/settings/remembered_port.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include <algorithm>
#include <utility>
#include <vector>

namespace olvenor {
namespace {

// Controls are placed by fixed coordinates, so a control moved or added has to fit this size by
// hand.
constexpr int kClientWidth = 395;
constexpr int kClientHeight = 327;

// Every control gets a name for the tests and one for assistive technology.
template <typename Widget>
Widget* Named(Widget* widget, const char* objectName, const QString& accessibleName)
{
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// A caption and, beside it, a list to pick from; nothing can be typed into the list.
QComboBox* AddList(QWidget* group, const char* objectName, const QString& caption,
                   const QStringList& items, int x, int y)
{
    auto* label = new QLabel(caption, group);
    // Lowered by 3 to sit level with the list, which is 21 high against 16. With x = 196 the list
    // covers 260 to 364, inside a group 379 wide.
    label->setGeometry(x, y + 3, 62, 16);
    auto* list = Named(new QComboBox(group), objectName, caption);
    list->setEditable(false);
    list->addItems(items);
    list->setGeometry(x + 64, y, 104, 21);
    label->setBuddy(list);
    return list;
}

QGroupBox* AddGroup(QWidget* parent, const char* objectName, const QString& title, QRect place)
{
    auto* group = Named(new QGroupBox(title, parent), objectName, title);
    group->setGeometry(place);
    return group;
}

// A framed radio group, two choices to a row; each button's id is its choice's enum value.
QButtonGroup* AddRadioGroup(QWidget* parent, const char* objectName, const QString& title,
                            QRect place,
                            const std::vector<std::pair<const char*, QString>>& choices)
{
    // The choices must come in the order of their enum, since the position becomes the button's id
    // and is cast back to the enum when read.
    QGroupBox* frame = AddGroup(parent, objectName, title, place);
    auto* buttons = new QButtonGroup(frame);
    for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
        // The group's title goes into the accessible name because "Disable" and "Enable" occur in
        // both the Rts and the Dtr group.
        auto* radio = Named(new QRadioButton(choices[i].second, frame), choices[i].first,
                            title + QStringLiteral(": ") + choices[i].second);
        // The fourth choice, i = 3, lands in the second column and second row: x = 10 + 88 = 98, y
        // = 20 + 22 = 42.
        radio->setGeometry(10 + (i % 2) * 88, 20 + (i / 2) * 22, 84, 18);
        buttons->addButton(radio, i);
    }
    return buttons;
}

QCheckBox* AddCheck(QWidget* parent, const char* objectName, const QString& caption, int y)
{
    auto* box = Named(new QCheckBox(caption, parent), objectName, caption);
    box->setGeometry(196, y, 178, 18);
    return box;
}

QPushButton* AddPreset(QWidget* parent, const char* objectName, const QString& caption, int y)
{
    auto* button = Named(new QPushButton(caption, parent), objectName, caption);
    button->setFlat(true);
    // Keeps Enter with the OK button even while a preset has the focus.
    button->setAutoDefault(false);
    button->setGeometry(196, y, 178, 18);
    return button;
}

// The list's position doubles as the enum's value, so items have to be added in enum order,
// starting from 0. Selected is the way back.
template <typename Enum> void Select(QComboBox* list, Enum value)
{
    list->setCurrentIndex(static_cast<int>(value));
}

template <typename Enum> Enum Selected(const QComboBox* list)
{
    return static_cast<Enum>(list->currentIndex());
}

} // namespace

// Fills the controls from copies of the settings and the map; nothing done in the dialog reaches
// the port by itself.
PortSettingsDialog::PortSettingsDialog(const PortSettings& current, PortMap map, QWidget* parent)
    : QDialog(parent), current_(current), map_(std::move(map))
{
    setObjectName(QStringLiteral("PortSettingsDialog"));
    setWindowTitle(QStringLiteral("Communication Settings"));
    setAccessibleName(windowTitle());
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);

    QGroupBox* common =
        AddGroup(this, "CommonSettings", QStringLiteral("Common Settings"), QRect(8, 6, 379, 106));
    QStringList bauds;
    // Builds the list by counting through the enum, which relies on its values running without
    // gaps from 0 to br256000.
    for (int rate = 0; rate <= static_cast<int>(BaudRate::br256000); ++rate)
        bauds << QString::number(BaudRateValue(static_cast<BaudRate>(rate)));
    port_ = AddList(common, "CommPort", QStringLiteral("Comm Port"), PortMap::PortNames(), 10, 20);
    baud_ = AddList(common, "BaudRate", QStringLiteral("Baud Rate"), bauds, 10, 48);
    stopBits_ = AddList(common, "StopBits", QStringLiteral("Stop Bits"),
                        {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, 10, 76);
    dataBits_ = AddList(
        common, "DataBits", QStringLiteral("Data Bits"),
        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}, 196,
        20);
    parity_ = AddList(common, "Parity", QStringLiteral("Parity"),
                      {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                       QStringLiteral("Mark"), QStringLiteral("Space")},
                      196, 48);
    device_ = Named(new QLineEdit(common), "Device", QStringLiteral("Устройство"));
    device_->setGeometry(196, 76, 176, 22);
    device_->setPlaceholderText(QStringLiteral("/dev/... или tcp://узел:порт"));

    QGroupBox* flow =
        AddGroup(this, "FlowControl", QStringLiteral("Flow Control"), QRect(8, 118, 379, 170));
    // Kept as a member so that ShowDeviceNote can disable the whole group at once for a serial
    // server.
    flowGroup_ = flow;
    deviceNote_ = Named(new QLabel(this), "DeviceNote", QStringLiteral("Об устройстве"));
    deviceNote_->setGeometry(8, 292, 218, 32);
    deviceNote_->setWordWrap(true);
    rts_ = AddRadioGroup(flow, "RtsFlowControl", QStringLiteral("Rts input flow control"),
                         QRect(10, 20, 176, 68),
                         {{"RtsDisable", QStringLiteral("Disable")},
                          {"RtsEnable", QStringLiteral("Enable")},
                          {"RtsHandshake", QStringLiteral("Handshake")},
                          {"RtsToggle", QStringLiteral("Toggle")}});
    dtr_ = AddRadioGroup(flow, "DtrFlowControl", QStringLiteral("Dtr input flow control"),
                         QRect(10, 94, 176, 68),
                         {{"DtrDisable", QStringLiteral("Disable")},
                          {"DtrEnable", QStringLiteral("Enable")},
                          {"DtrHandshake", QStringLiteral("Handshake")}});
    cts_ = AddCheck(flow, "CtsOutputFlow", QStringLiteral("Cts output flow control"), 16);
    dsr_ = AddCheck(flow, "DsrOutputFlow", QStringLiteral("Dsr output flow control"), 33);
    xonXoffOut_ =
        AddCheck(flow, "XonXoffOutputFlow", QStringLiteral("Xon/Xoff output flow control"), 54);
    xonXoffIn_ =
        AddCheck(flow, "XonXoffInputFlow", QStringLiteral("Xon/Xoff input flow control"), 71);

    // The presets only tick and select; the first three clear nothing.
    connect(AddPreset(flow, "HardwareRtsCts", QStringLiteral("Hardware (Rts/Cts)"), 92),
            &QPushButton::clicked, this, [this] {
                // The button is looked up by enum value. Checking it unchecks the other Rts
                // choices, while the Dtr, Dsr and Xon/Xoff controls stay as they are.
                rts_->button(static_cast<int>(RtsControl::rtsHandshake))->setChecked(true);
                cts_->setChecked(true);
            });
    connect(AddPreset(flow, "HardwareDtrDsr", QStringLiteral("Hardware (Dtr/Dsr)"), 110),
            &QPushButton::clicked, this, [this] {
                dtr_->button(static_cast<int>(DtrControl::dtrHandshake))->setChecked(true);
                dsr_->setChecked(true);
            });
    connect(AddPreset(flow, "SoftwareXonXoff", QStringLiteral("Software (Xon/Xoff)"), 128),
            &QPushButton::clicked, this, [this] {
                xonXoffOut_->setChecked(true);
                xonXoffIn_->setChecked(true);
            });
    connect(AddPreset(flow, "ClearAll", QStringLiteral("Clear all"), 146), &QPushButton::clicked,
            this, [this] {
                // Starts from what the controls show and resets the fields that have a control,
                // then shows the result through the same path the constructor uses.
                FlowControlSettings cleared = FlowControl();
                cleared.OutCTSFlow = cleared.OutDSRFlow = false;
                cleared.XonXoffOut = cleared.XonXoffIn = false;
                cleared.ControlDTR = DtrControl::dtrDisable;
                cleared.ControlRTS = RtsControl::rtsDisable;
                SetFlowControl(cleared);
            });

    auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), "OK", QStringLiteral("OK"));
    ok->setGeometry(231, 296, 75, 25);
    ok->setDefault(true);
    // accept is virtual, so the click runs this class's override with its check of the device, not
    // the base version.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel =
        Named(new QPushButton(QStringLiteral("Cancel"), this), "Cancel", QStringLiteral("Cancel"));
    cancel->setGeometry(312, 296, 75, 25);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A port name that is not in the list gives -1, which is raised to 0: the first port is then
    // shown, and Choices returns it if the operator changes nothing.
    port_->setCurrentIndex(std::max<int>(0, PortMap::PortNames().indexOf(current_.PortNum)));
    Select(baud_, current_.Baud);
    Select(stopBits_, current_.Stop);
    Select(dataBits_, current_.Data);
    Select(parity_, current_.Parity);
    SetFlowControl(current_.FlowControl);
    // Called by hand because the port list was filled and set before its signal was connected.
    ShowDevice();
    connect(port_, &QComboBox::currentIndexChanged, this, &PortSettingsDialog::ShowDevice);
    // textEdited is sent for the operator's typing but not for setText, so the texts ShowDevice
    // puts in the field are not recorded as typed.
    connect(device_, &QLineEdit::textEdited, this, &PortSettingsDialog::DeviceEdited);
}

// Starts from the settings the dialog was opened with, so fields without a control pass through
// unchanged. Lists disabled for a serial server still hold their values and are read as usual.
PortSettings PortSettingsDialog::Choices() const
{
    PortSettings chosen = current_;
    chosen.PortNum = port_->currentText();
    chosen.Baud = Selected<BaudRate>(baud_);
    chosen.Stop = Selected<StopBits>(stopBits_);
    chosen.Data = Selected<DataBits>(dataBits_);
    chosen.Parity = Selected<ParityBits>(parity_);
    chosen.FlowControl = FlowControl();
    return chosen;
}

// Text typed for this port earlier wins over the map's path, so switching to another port and back
// loses nothing.
void PortSettingsDialog::ShowDevice()
{
    const QString name = port_->currentText();
    device_->setText(typedDevices_.value(name, map_.DevicePath(name)));
    // Shows the start of a path too long for the field, as setText leaves the cursor at the end.
    device_->setCursorPosition(0);
    ShowDeviceNote();
}

void PortSettingsDialog::DeviceEdited()
{
    // An emptied field is recorded as well: coming back to the port then shows it empty, not the
    // map's path.
    typedDevices_[port_->currentText()] = device_->text().trimmed();
    ShowDeviceNote();
}

// What the device field names: a serial server (whose line settings the dialog leaves alone), an
// adapter's stable name, or a device that is not there.
void PortSettingsDialog::ShowDeviceNote()
{
    const QString device = device_->text().trimmed();
    const bool server = NamesSerialServer(device);
    // Runs on each edit, so the line settings come back as soon as the text no longer names a
    // server.
    for (QWidget* lineSetting : {static_cast<QWidget*>(baud_), static_cast<QWidget*>(stopBits_),
                                 static_cast<QWidget*>(dataBits_), static_cast<QWidget*>(parity_),
                                 static_cast<QWidget*>(flowGroup_)})
        lineSetting->setEnabled(!server);
    QString note;
    if (server) {
        note = ParseSerialServerAddress(device)
                   ? QStringLiteral("Параметры линии задаёт сервер: здесь они не меняются")
                   : QStringLiteral("Ожидается tcp://узел:порт");
    } else if (!device.isEmpty() && !QFileInfo::exists(device)) {
        // A link whose target is gone also counts as missing, so a stable name of an unplugged
        // adapter ends here and not in the branch that follows links.
        note = QStringLiteral("Устройство не найдено");
    } else if (device.contains(QStringLiteral("/serial/by-id/"))) {
        // A stable name: which socket's device it leads to now.
        note = QFileInfo(device).fileName() + QStringLiteral(" → ") +
               QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    } else if (const QString stable = map_.StableName(device); !stable.isEmpty()) {
        // The reverse case: the path given is a plain one such as /dev/ttyUSB0, and the note sets
        // its short name beside the stable name the map knows for it.
        note = QFileInfo(device).fileName() + QStringLiteral(" = ") + QFileInfo(stable).fileName();
    }
    deviceNote_->setText(note);
    // The label has little room, so the same note is repeated as its tooltip, in the field's
    // tooltip under the full device text, and for assistive technology.
    deviceNote_->setToolTip(note);
    device_->setToolTip(device + (note.isEmpty() ? QString() : QStringLiteral("\n") + note));
    device_->setAccessibleDescription(note);
}

// Looks at the selected port alone; text typed for other ports is dropped when the dialog closes.
// Nothing typed, or the map's own path typed again, counts as no change and gives nullopt.
std::optional<QString> PortSettingsDialog::ChosenDevice() const
{
    const QString name = port_->currentText();
    const auto typed = typedDevices_.constFind(name);
    if (typed == typedDevices_.constEnd() || *typed == map_.DevicePath(name))
        return std::nullopt;
    return *typed;
}

// A device that was not changed is not checked, so an existing setting never stops the dialog from
// closing.
void PortSettingsDialog::accept()
{
    if (const std::optional<QString> device = ChosenDevice()) {
        QString why;
        // SetDevice is tried on a copy, so a refused or accepted attempt leaves map_ as it was and
        // ChosenDevice still compares with the original path.
        PortMap check = map_;
        const bool path = device->startsWith(QLatin1Char('/'));
        // Text that is neither an absolute path nor a server address stops before SetDevice is
        // called. why is then still empty, and the general message is shown in its place.
        if (!(path || NamesSerialServer(*device)) ||
            !check.SetDevice(port_->currentText(), *device, &why)) {
            deviceNote_->setText(why.isEmpty() ? QStringLiteral("Устройство: ожидается путь "
                                                                "/dev/... или tcp://узел:порт")
                                               : why);
            // Returning without the base accept keeps the dialog open, with the cursor where the
            // correction is needed.
            device_->setFocus();
            return;
        }
    }
    QDialog::accept();
}

// Shows the given flow control in the controls. Each of the two radio values must have a button
// with its id, as the result of button() is used directly.
void PortSettingsDialog::SetFlowControl(const FlowControlSettings& flow)
{
    rts_->button(static_cast<int>(flow.ControlRTS))->setChecked(true);
    dtr_->button(static_cast<int>(flow.ControlDTR))->setChecked(true);
    cts_->setChecked(flow.OutCTSFlow);
    dsr_->setChecked(flow.OutDSRFlow);
    xonXoffOut_->setChecked(flow.XonXoffOut);
    xonXoffIn_->setChecked(flow.XonXoffIn);
}

// The dialog's copy of the flow control: what the controls show, the rest as it was.
FlowControlSettings PortSettingsDialog::FlowControl() const
{
    FlowControlSettings flow = current_.FlowControl;
    // Each group has a checked button from the constructor's SetFlowControl on, and an exclusive
    // group keeps one, so checkedId() does not give its -1 for "none" here.
    flow.ControlRTS = static_cast<RtsControl>(rts_->checkedId());
    flow.ControlDTR = static_cast<DtrControl>(dtr_->checkedId());
    flow.OutCTSFlow = cts_->isChecked();
    flow.OutDSRFlow = dsr_->isChecked();
    flow.XonXoffOut = xonXoffOut_->isChecked();
    flow.XonXoffIn = xonXoffIn_->isChecked();
    return flow;
}

// A runner, if given, takes the place of exec() and its result decides whether the choices count.
// Cancelling leaves both the port and the stored settings alone.
void ShowPortSettings(ComPort& port, QWidget* parent, const DialogRunner& runner)
{
    PortSettingsDialog dialog(port.Settings(), port.Devices(), parent);
    const bool accepted = runner ? runner(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    const PortSettings chosen = dialog.Choices();
    const std::optional<QString> device = dialog.ChosenDevice();
    // Goes before ApplyChoices, so the port name already leads to the new device when the settings
    // are applied.
    if (device)
        port.SetDevice(chosen.PortNum, *device);
    port.ApplyChoices(chosen);
    // Kept for the next run once the port has taken them.
    if (QSettings* settings = ProgramSettings()) {
        // Stores what the port reports after the change, not the dialog's copy. The device is
        // stored only if it was changed, and without a settings object nothing is kept.
        RememberPortSettings(*settings, port.Settings());
        if (device)
            RememberDevice(*settings, chosen.PortNum, *device);
    }
}

} // namespace olvenor
